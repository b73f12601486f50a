-- Build database 9.1 to 10.0. Sent as one request: every statement or none takes effect. The first
-- COPY reads the new source-model ids the client computed.

-- Notices of the IF EXISTS forms stay on the server; the joins and sorts of a large build in memory,
-- and room for its temporary tables (only possible before the session's first one).
DO $$
BEGIN
    PERFORM set_config('client_min_messages', 'warning', true);
    PERFORM set_config('work_mem', '256MB', true);
END $$;
DO $$
BEGIN
    PERFORM set_config('temp_buffers', '256MB', true);
EXCEPTION WHEN OTHERS THEN
    NULL;
END $$;

-- New source-model ids.
CREATE TEMPORARY TABLE "NewSourceModelIds" (source_model_build_id INT4 NOT NULL UNIQUE, source_model_id BYTEA NOT NULL);
COPY "NewSourceModelIds" FROM STDIN (FORMAT binary);

-- Source models re-keyed by the new ids.
ALTER TABLE "Skimwave"."SourceModels" RENAME TO "SourceModelsOld";
CREATE TABLE "Skimwave"."SourceModels" (source_model_build_id int4 NOT NULL, source_model_id bytea NOT NULL,
    icount int4 NOT NULL, vcount int4 NOT NULL);
INSERT INTO "Skimwave"."SourceModels" (source_model_build_id, source_model_id, icount, vcount)
    SELECT o.source_model_build_id, n.source_model_id, o.icount, o.vcount
    FROM "Skimwave"."SourceModelsOld" o LEFT JOIN "NewSourceModelIds" n USING (source_model_build_id)
    ORDER BY o.source_model_build_id;

-- Geometries point at the build id of their source model.
ALTER TABLE "Skimwave"."Geometries" DROP CONSTRAINT IF EXISTS "Geometries_fkey";
UPDATE "Skimwave"."Geometries" g SET source_model_id = o.source_model_build_id
    FROM "Skimwave"."SourceModelsOld" o WHERE g.source_model_id = o.source_model_id;
ALTER TABLE "Skimwave"."Geometries" RENAME COLUMN source_model_id TO source_model_build_id;
DROP TABLE "Skimwave"."SourceModelsOld" CASCADE;
ALTER TABLE "Skimwave"."SourceModels" DROP COLUMN IF EXISTS highdef_version;

-- Small column changes.
ALTER TABLE "Metadata"."JsonDocuments" ALTER COLUMN ts DROP DEFAULT;
ALTER TABLE "Metadata"."PartInstancesLeaves" DROP COLUMN IF EXISTS hdtrlcount;
ALTER TABLE IF EXISTS "Metadata"."AnnotationViewTypes" RENAME TO "AnnotationGroupTypes";
DROP TABLE IF EXISTS "Metadata"."AnnotationViews";

-- Tag groups: one empty group, in restriction group 1.
CREATE TABLE "Metadata"."TagGroups" (taggroupid smallint, tags text[] COLLATE "C");
INSERT INTO "Metadata"."TagGroups" VALUES (1, '{}');
CREATE TABLE "Metadata"."TagGroup2RestrictionGroups" (taggroupid smallint, restrictiongroupid smallint);
INSERT INTO "Metadata"."TagGroup2RestrictionGroups" VALUES (1, 1);

-- Status bits computed afresh: PISF_OutOfLimitAABB, PISF_ConversionGeometryPartial, PISF_Annotated,
-- PISF_Displayable.
UPDATE "Metadata"."PartInstances" SET statusbitfield = statusbitfield & ~(x'0040'::int | x'0080'::int | x'0100'::int | x'0001'::int)
    WHERE statusbitfield & (x'0040'::int | x'0080'::int | x'0100'::int | x'0001'::int) <> 0;

DO $$
DECLARE
    currentdepth integer;
    buildversionok boolean;
BEGIN
    SELECT max(depth) INTO currentdepth FROM "Metadata"."PartInstancesNodes";
    -- What the leaves give their parents, once: the nodes' loop below then reads only node rows.
    CREATE TEMPORARY TABLE "LeafStatusByParent" AS
        SELECT parentid,
            (bit_or(CASE WHEN statusbitfield & 6 <> 0 THEN 4 ELSE 0 END)
             | bit_or(statusbitfield & 1)
             | bit_or(CASE WHEN statusbitfield & 56 <> 0 THEN 32 ELSE 0 END)) AS bits
        FROM "Metadata"."PartInstancesLeaves" GROUP BY parentid;
    ANALYZE "LeafStatusByParent";
    CREATE TEMPORARY TABLE "PartInstancesTmpStatus" (instanceid int4, parentid int4, statusbitfield int2);
    INSERT INTO "PartInstancesTmpStatus" SELECT n.instanceid, n.parentid, n.statusbitfield
        FROM "Metadata"."PartInstancesNodes" n
        WHERE NOT EXISTS (SELECT 1 FROM "LeafStatusByParent" l WHERE l.parentid = n.instanceid)
          AND NOT EXISTS (SELECT 1 FROM "Metadata"."PartInstancesNodes" c WHERE c.parentid = n.instanceid)
          AND NOT EXISTS (SELECT 1 FROM ONLY "Metadata"."PartInstances" c WHERE c.parentid = n.instanceid);
    -- Children lie one level deeper: each level sees its leaves and the finished node rows of the
    -- level below.
    WHILE currentdepth IS NOT NULL AND currentdepth >= 0 LOOP
        INSERT INTO "PartInstancesTmpStatus"
            SELECT n.instanceid, n.parentid, (n.statusbitfield | bit_or(c.bits))::int2
            FROM "Metadata"."PartInstancesNodes" n
            JOIN (SELECT l.parentid, l.bits FROM "LeafStatusByParent" l
                  UNION ALL
                  SELECT t.parentid,
                      CASE WHEN t.statusbitfield & 6 <> 0 THEN 4 ELSE 0 END
                      | (t.statusbitfield & 1)
                      | CASE WHEN t.statusbitfield & 56 <> 0 THEN 32 ELSE 0 END
                  FROM "PartInstancesTmpStatus" t) c ON c.parentid = n.instanceid
            WHERE n.depth = currentdepth
            GROUP BY n.instanceid, n.parentid, n.statusbitfield;
        currentdepth := currentdepth - 1;
    END LOOP;
    -- Leaves keep their bits: only node rows can differ.
    UPDATE "Metadata"."PartInstances" p SET statusbitfield = t.statusbitfield
        FROM "PartInstancesTmpStatus" t WHERE t.instanceid = p.instanceid AND t.statusbitfield <> p.statusbitfield;

    -- A missing build version is no 9.1 build either.
    SELECT bool_and(coalesce(jsondata::jsonb ->> 'buildversion' = '9.1', false)) INTO buildversionok
        FROM "Skimwave"."BuildProperties";
    IF buildversionok IS NOT TRUE THEN
        RAISE EXCEPTION 'Invalid input version';
    END IF;
    UPDATE "Skimwave"."BuildProperties" SET jsondata = ((jsondata::jsonb - 'sourcemodelmirrorversion' - 'compressionlevel')
        || jsonb_build_object('buildversion', '10.0',
                              'geometrypoolid', replace(jsondata::jsonb ->> 'projectid', 'prj_', 'geom_')))::json;
END $$;
ALTER TABLE IF EXISTS "Skimwave"."BuildProperties" ALTER COLUMN id DROP DEFAULT;
ALTER TABLE IF EXISTS "Skimwave"."BuildProperties" ALTER COLUMN jsondata DROP NOT NULL;

-- Parts, then the root link, then the other links, from one counter, each group in id order. The
-- unique indexes are built once the tables are full (a link at depth 0 and below fails there).
CREATE TEMPORARY SEQUENCE "NewLinkAndPartId" INCREMENT 1 MINVALUE 1 MAXVALUE 9223372036854775807 START 1 CACHE 1;
CREATE TEMPORARY TABLE "NewPartId" (oldpartid INT4, newpartid INT4);
CREATE TEMPORARY TABLE "NewLinkId" (oldlinkid INT4, newlinkid INT4);
INSERT INTO "NewPartId" SELECT partid, nextval('"NewLinkAndPartId"')
    FROM (SELECT DISTINCT partid FROM "Metadata"."PartInstances" ORDER BY partid) d;
INSERT INTO "NewLinkId" SELECT linkid, nextval('"NewLinkAndPartId"')
    FROM (SELECT DISTINCT linkid FROM "Metadata"."PartInstances" WHERE depth = 0 ORDER BY linkid) d;
INSERT INTO "NewLinkId" SELECT linkid, nextval('"NewLinkAndPartId"')
    FROM (SELECT DISTINCT linkid FROM "Metadata"."PartInstances" WHERE depth <> 0 ORDER BY linkid) d;
ALTER TABLE "NewPartId" ADD UNIQUE (oldpartid), ADD UNIQUE (newpartid);
ALTER TABLE "NewLinkId" ADD UNIQUE (oldlinkid), ADD UNIQUE (newlinkid);
ANALYZE "NewPartId";
ANALYZE "NewLinkId";

-- New instance tables.
CREATE TABLE "Metadata"."NewPartInstances" (instanceid integer, newpartid integer, parentinstanceid integer,
    parentnewpartid integer, newlinkid integer, xformid integer, subleafmin integer, subleafmax integer,
    depth smallint, statusbitfield smallint, taggroupid smallint, restrictiongroupid smallint,
    instanceclassid integer, geometryinstanceid integer);
CREATE TABLE "Metadata"."NewPartInstancesLeaves" () INHERITS ("Metadata"."NewPartInstances");
CREATE TABLE "Metadata"."NewPartInstancesNodes" () INHERITS ("Metadata"."NewPartInstances");

-- Transforms: 1 is the identity (the one-byte 00 value).
DROP SEQUENCE IF EXISTS xformidseq;
CREATE TEMPORARY SEQUENCE xformidseq;
CREATE TABLE "Metadata"."XForms" (xformid INTEGER, xform BYTEA);
INSERT INTO "Metadata"."XForms" VALUES (nextval('xformidseq'), '\x00'::bytea);
INSERT INTO "Metadata"."XForms" SELECT nextval('xformidseq'), xform
    FROM (SELECT DISTINCT xform FROM "Metadata"."PartsChildsXform" WHERE xform IS NOT NULL AND xform <> '\x00'::bytea) d;

-- Instances copied on the new ids.
INSERT INTO "Metadata"."NewPartInstancesLeaves"
    SELECT i.instanceid, np.newpartid, coalesce(p.instanceid, 0), coalesce(pp.newpartid, 0), nl.newlinkid,
        coalesce(x.xformid, 1), i.subleafmin, i.subleafmax, i.depth, i.statusbitfield, 1, 1, i.instanceclassid,
        i.geometryinstanceid
    FROM "Metadata"."PartInstancesLeaves" i
    LEFT JOIN "NewPartId" np ON np.oldpartid = i.partid
    LEFT JOIN "NewLinkId" nl ON nl.oldlinkid = i.linkid
    LEFT JOIN "Metadata"."PartInstancesNodes" p ON p.instanceid = i.parentid
    LEFT JOIN "NewPartId" pp ON pp.oldpartid = p.partid
    LEFT JOIN "Metadata"."PartsChildsXform" c ON c.partid = p.partid AND c.linkid = i.linkid
    LEFT JOIN "Metadata"."XForms" x ON x.xform = c.xform;
INSERT INTO "Metadata"."NewPartInstancesNodes"
    SELECT i.instanceid, np.newpartid, coalesce(p.instanceid, 0), coalesce(pp.newpartid, 0), nl.newlinkid,
        coalesce(x.xformid, 1), i.subleafmin, i.subleafmax, i.depth, i.statusbitfield, 1, 1, i.instanceclassid,
        i.geometryinstanceid
    FROM "Metadata"."PartInstancesNodes" i
    LEFT JOIN "NewPartId" np ON np.oldpartid = i.partid
    LEFT JOIN "NewLinkId" nl ON nl.oldlinkid = i.linkid
    LEFT JOIN "Metadata"."PartInstancesNodes" p ON p.instanceid = i.parentid
    LEFT JOIN "NewPartId" pp ON pp.oldpartid = p.partid
    LEFT JOIN "Metadata"."PartsChildsXform" c ON c.partid = p.partid AND c.linkid = i.linkid
    LEFT JOIN "Metadata"."XForms" x ON x.xform = c.xform;

ANALYZE "Metadata"."NewPartInstancesLeaves";
ANALYZE "Metadata"."NewPartInstancesNodes";

-- Anchors taken from the old instances.
CREATE TABLE "Metadata"."AnchorsInstanceMdDocId" (instancemddocid INT4, instanceid INT4);
INSERT INTO "Metadata"."AnchorsInstanceMdDocId"
    SELECT i.instancemdid, i.instanceid FROM "Metadata"."PartInstances" i
    JOIN "Metadata"."JsonExistingMetadataDocuments" d ON d.docid = i.instancemdid AND d.doctypeid = 6;
CREATE TABLE "Metadata"."AnchorsAttachedDocId" (attacheddocid INT4, partid INT4);
INSERT INTO "Metadata"."AnchorsAttachedDocId"
    SELECT DISTINCT a.attacheddocid, np.newpartid FROM "Metadata"."PartInstances2AttachedDocuments" a
    JOIN "Metadata"."PartInstances" i ON i.instanceid = a.instanceid
    JOIN "NewPartId" np ON np.oldpartid = i.partid;

-- Swap.
DROP TABLE "Metadata"."PartInstances" CASCADE;
ALTER TABLE "Metadata"."NewPartInstances" RENAME TO "PartInstances";
ALTER TABLE "Metadata"."NewPartInstancesNodes" RENAME TO "PartInstancesNodes";
ALTER TABLE "Metadata"."NewPartInstancesLeaves" RENAME TO "PartInstancesLeaves";
DROP TABLE IF EXISTS "Metadata"."PartsChildsXform";
UPDATE "Metadata"."AnnotationDoc2Part" a SET partid = np.newpartid FROM "NewPartId" np WHERE np.oldpartid = a.partid;

-- Id tables and anchors on the new ids: a 3.3 part or link id is its metadata document's id.
CREATE TABLE "Metadata"."PartIds" (partid INT4, partidstr TEXT COLLATE "C");
INSERT INTO "Metadata"."PartIds" SELECT np.newpartid, d.docname FROM "NewPartId" np
    JOIN "Metadata"."JsonDocuments" d ON d.docid = np.oldpartid AND d.doctypeid = 3;
CREATE TABLE "Metadata"."AnchorsPartMdDocId" (partmddocid INT4, partid INT4);
INSERT INTO "Metadata"."AnchorsPartMdDocId" SELECT d.docid, np.newpartid FROM "NewPartId" np
    JOIN "Metadata"."JsonExistingMetadataDocuments" d ON d.docid = np.oldpartid AND d.doctypeid = 3;
CREATE TABLE "Metadata"."LinkIds" (linkid INT4, linkidstr TEXT COLLATE "C");
INSERT INTO "Metadata"."LinkIds" SELECT nl.newlinkid, d.docname FROM "NewLinkId" nl
    JOIN "Metadata"."JsonDocuments" d ON d.docid = nl.oldlinkid AND d.doctypeid = 4;
UPDATE "Metadata"."LinkIds" SET linkidstr = NULL WHERE linkid = (SELECT min(linkid) FROM "Metadata"."LinkIds");
CREATE TABLE "Metadata"."AnchorsLinkMdDocId" (linkmddocid INT4, parentpartid INT4, linkid INT4);
INSERT INTO "Metadata"."AnchorsLinkMdDocId"
    SELECT DISTINCT d.docid, i.parentnewpartid, nl.newlinkid FROM "NewLinkId" nl
    JOIN "Metadata"."JsonExistingMetadataDocuments" d ON d.docid = nl.oldlinkid AND d.doctypeid = 4
    JOIN "Metadata"."PartInstances" i ON i.newlinkid = nl.newlinkid;

ALTER TABLE "Metadata"."PartInstances" RENAME COLUMN newpartid TO partid;
ALTER TABLE "Metadata"."PartInstances" RENAME COLUMN newlinkid TO linkid;
ALTER TABLE "Metadata"."PartInstances" RENAME COLUMN parentnewpartid TO parentpartid;

-- Group tables, filled by the client after this script.
CREATE TABLE "Metadata"."RestrictionGroups" (restrictiongroupid int2, srcmodelbuildidmixarray int4[],
    geomidmixarray int4[], materialbuildidmixarray int4[], partinstancenodesidmixarray int4[],
    partinstanceleavesidmixarray int4[], partmddocidmixarray int4[], linkmddocidmixarray int4[],
    instancemddocidmixarray int4[]);
CREATE TABLE IF NOT EXISTS "Metadata"."ConfGroups" (confidrangearray integer[], instanceleafmixarray integer[]);

-- Documents in tag group 1 and restriction group 1.
ALTER TABLE "Metadata"."JsonDocuments" ADD COLUMN taggroupid smallint, ADD COLUMN restrictiongroupid smallint;
CREATE TABLE "Metadata"."JsonMetadataDocuments" (subleavesmixedrange int4[]) INHERITS ("Metadata"."JsonDocuments");
INSERT INTO "Metadata"."JsonMetadataDocuments" (docid, docname, ts, doctypeid, taggroupid, restrictiongroupid, subleavesmixedrange)
    SELECT docid, docname, ts, doctypeid, 1, 1, subleavesmixedrange FROM "Metadata"."JsonExistingMetadataDocuments";
UPDATE "Metadata"."JsonAttachedDocuments" SET taggroupid = 1, restrictiongroupid = 1;
UPDATE "Metadata"."JsonProjectDocuments" SET taggroupid = 1, restrictiongroupid = 1;

DROP TABLE IF EXISTS "Metadata"."ConfiguredLinkIdHierarchyGroups";
DROP TABLE IF EXISTS "Metadata"."PartInstances2AttachedDocuments";
DROP TABLE IF EXISTS "Metadata"."JsonUnknownMetadataDocuments";
DROP TABLE IF EXISTS "Metadata"."JsonExistingMetadataDocuments";
DROP TABLE IF EXISTS "Metadata"."JsonAllMetadataDocuments";
DROP TABLE IF EXISTS "Metadata"."JsonConfDocuments";
