-- A 9.1 build database: a root, parts A, B (shared by two links) and C, two leaves under A with
-- status 0x0002 and 0x0008, two configurations listed out of name order, attached and annotation
-- documents. Rows are read by test_ferrylock_database.cpp.
CREATE SCHEMA "Skimwave";
CREATE SCHEMA "Metadata";

CREATE TABLE "Skimwave"."SourceModels" (source_model_build_id int4, source_model_id int4 UNIQUE, icount int4,
    vcount int4, highdef_version int4);
INSERT INTO "Skimwave"."SourceModels" VALUES (1, 1000, 10, 20, 3), (2, 77, 5, 6, 3);
CREATE TABLE "Skimwave"."Geometries" (geom_id int4, source_model_id int4,
    CONSTRAINT "Geometries_fkey" FOREIGN KEY (source_model_id) REFERENCES "Skimwave"."SourceModels" (source_model_id));
INSERT INTO "Skimwave"."Geometries" VALUES (1, 1000), (2, 77), (3, 1000);
CREATE TABLE "Skimwave"."Materials" (material_build_id int4);
CREATE SEQUENCE "Skimwave".props_id;
CREATE TABLE "Skimwave"."BuildProperties" (id integer DEFAULT nextval('"Skimwave".props_id'), jsondata json NOT NULL);
INSERT INTO "Skimwave"."BuildProperties" (jsondata) VALUES ('{"buildversion": "9.1", "projectid": "prj_abc",
    "sourcemodelmirrorversion": "12~00112233445566778899AABBCCDDEEFF", "compressionlevel": "Zip",
    "tags": ["Team A", "Team_A", "Z\u00fcrich"], "extratags": ["old"], "keep": 1, "modelframe": "old"}');

CREATE TABLE "Metadata"."JsonDocuments" (docid int4, docname text, ts int8 DEFAULT 0, doctypeid int2, jsondata json);
CREATE TABLE "Metadata"."JsonExistingMetadataDocuments" (subleavesmixedrange int4[]) INHERITS ("Metadata"."JsonDocuments");
CREATE TABLE "Metadata"."JsonUnknownMetadataDocuments" () INHERITS ("Metadata"."JsonDocuments");
CREATE TABLE "Metadata"."JsonAllMetadataDocuments" () INHERITS ("Metadata"."JsonDocuments");
CREATE TABLE "Metadata"."JsonConfDocuments" () INHERITS ("Metadata"."JsonDocuments");
CREATE TABLE "Metadata"."JsonAttachedDocuments" () INHERITS ("Metadata"."JsonDocuments");
CREATE TABLE "Metadata"."JsonProjectDocuments" () INHERITS ("Metadata"."JsonDocuments");
INSERT INTO "Metadata"."JsonExistingMetadataDocuments" (docid, docname, ts, doctypeid, subleavesmixedrange) VALUES
    (101, 'part_root', 11, 3, '{3,5}'), (102, 'part_a', 12, 3, '{3,4}'), (103, 'part_b', 13, 3, '{3,4}'),
    (104, 'part_c', 14, 3, '{5,5}'), (201, 'link_root', 21, 4, NULL), (202, 'link_a', 22, 4, NULL),
    (203, 'link_b1', 23, 4, NULL), (204, 'link_b2', 24, 4, NULL), (205, 'link_c', 25, 4, NULL),
    (301, 'inst_x', 31, 6, NULL);
INSERT INTO "Metadata"."JsonConfDocuments" (docid, docname, ts, doctypeid) VALUES (401, 'conf_b', 41, 5), (402, 'conf_a', 42, 5);
INSERT INTO "Metadata"."JsonAttachedDocuments" (docid, docname, ts, doctypeid) VALUES (501, 'att', 51, 7), (502, 'att_nots', NULL, 7);
INSERT INTO "Metadata"."JsonProjectDocuments" (docid, docname, ts, doctypeid) VALUES (601, 'proj', 61, 1);

CREATE TABLE "Metadata"."PartInstances" (instanceid int4, partid int4, parentid int4, linkid int4, subleafmin int4,
    subleafmax int4, depth int2, statusbitfield int2, instanceclassid int4, geometryinstanceid int4, instancemdid int4);
CREATE TABLE "Metadata"."PartInstancesNodes" () INHERITS ("Metadata"."PartInstances");
CREATE TABLE "Metadata"."PartInstancesLeaves" (hdtrlcount int4) INHERITS ("Metadata"."PartInstances");
INSERT INTO "Metadata"."PartInstancesNodes" VALUES
    (1, 101, 0, 201, 3, 5, 0, 256, 0, 0, NULL),
    (2, 102, 1, 202, 3, 4, 1, 1, 0, 0, NULL);
INSERT INTO "Metadata"."PartInstancesLeaves" VALUES
    (3, 103, 2, 203, 3, 3, 2, 3, 1, 11, 301, 0),
    (4, 103, 2, 204, 4, 4, 2, 72, 1, 12, NULL, 0),
    (5, 104, 1, 205, 5, 5, 1, 128, 1, 13, NULL, 0);
CREATE TABLE "Metadata"."PartsChildsXform" (partid int4, linkid int4, xform bytea);
INSERT INTO "Metadata"."PartsChildsXform" VALUES (101, 202, '\x01020304'), (102, 203, '\x01020304'),
    (102, 204, '\x00'), (101, 200, '\x0506');
CREATE TABLE "Metadata"."PartInstances2AttachedDocuments" (instanceid int4, attacheddocid int4);
INSERT INTO "Metadata"."PartInstances2AttachedDocuments" VALUES (3, 501), (4, 501);
CREATE TABLE "Metadata"."AnnotationViewTypes" (typeid int4, typename text);
INSERT INTO "Metadata"."AnnotationViewTypes" VALUES (1, 'dimensions');
CREATE TABLE "Metadata"."AnnotationViews" (annotationdocid int4, typeid int4, viewdata bytea, annotationcount int4);
CREATE TABLE "Metadata"."AnnotationDoc2Part" (annotationdocid int4, partid int4);
INSERT INTO "Metadata"."AnnotationDoc2Part" VALUES (701, 103);
CREATE TABLE "Metadata"."ConfiguredLinkIdHierarchyGroups" (linkid int4, groupid int4);
