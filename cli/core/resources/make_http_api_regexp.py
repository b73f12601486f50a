#!/usr/bin/env python3
"""Writes http_api_regexp.json, the route table of the access-log analyser.

Each route is (template, {method: scopes}). The table is written on one line with the keys of each
route in byte order. The output (beside this script, or the path given as the only argument) is
checked in; a test regenerates it and compares.
"""
import json
import os
import re
import sys

ALL = ["app.admin", "app.client", "back.admin", "back.connector", "back.perlanth"]
ADMIN = ["app.admin", "back.admin"]
CLIENT = ["app.client"]
BACK = ["back.perlanth"]
CONN = ["back.connector"]

PATTERNS = {
    "directorysessionid": r"^[0-9a-f]{12}4[0-9a-f]{19}$",
    "datasessionid": r"^[0-9a-f]{12}4[0-9a-f]{19}$",
    "buildid": r"^\{[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\}$",
    "projectid": r"^prj_[a-f0-9]{32}$",
    "geometrypoolid": r"^geom_[a-f0-9]{32}$",
    "applicationid": r"^[._a-z0-9]+$",
    "solverid": r"^[a-f0-9]{32}$",
    "jobid": r"^[a-f0-9]{32}$",
    "assetid": r"^[a-f0-9]{32}$",
    "apikeyid": r"^[a-f0-9]{32}$",
    "userid": r"^[a-f0-9]{32}$",
    "docid": r"^[^/]+$",
}


def G(s):
    return {"GET": s}


def P(s):
    return {"POST": s}


def U(s):
    return {"PUT": s}


def D(s):
    return {"DELETE": s}


def M(*parts):
    out = {}
    for p in parts:
        out.update(p)
    return out


D_BACKEND = [
    ("backend/registersuperadmin", P(BACK)),
    ("backend/taskwellsolver/{solverid}/register", P(BACK)),
    ("backend/taskwellsolver/{solverid}/unregister", P(BACK)),
    ("backend/taskwellsolver/{solverid}/heartbeat", P(BACK)),
    ("backend/taskwellsolver/{solverid}/pick", P(BACK)),
    ("backend/taskwellsolver/{solverid}/job/{jobid}/start", P(BACK)),
    ("backend/taskwellsolver/{solverid}/job/{jobid}/update", P(BACK)),
    ("backend/taskwellsolver/{solverid}/job/{jobid}/finalize", U(BACK)),
    ("backend/taskwellsolver/{solverid}/job/{jobid}", G(BACK)),
    ("backend/projects/{projectid}", U(BACK)),
    ("backend/projects/{projectid}/builds", P(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}", D(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/start", P(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/progress", P(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/end", P(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/files/{*}", U(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/generationdata", G(BACK)),
    ("backend/projects/{projectid}/builds/{buildid}/zelvorix", U(BACK)),
    ("backend/geometrypool/{geometrypoolid}/dump", G(BACK)),
    ("backend/geometrypool/{geometrypoolid}/convresult", U(BACK)),
    ("backend/geometrypool/{geometrypoolid}/sourcemodels", P(BACK)),
    ("backend/geometrypool/{geometrypoolid}/sourcemodels/exists", P(BACK)),
    ("backend/docstore/{projectid}/river/getordereddocidfromid", G(BACK)),
    ("backend/docstore/{projectid}/river/bulk", P(BACK)),
    ("backend/docstore/{projectid}/river/delete", P(BACK)),
    ("backend/datasession/{datasessionid}/validate", P(BACK)),
    ("backend/datasession/{datasessionid}/close", P(BACK)),
    ("backend/proxies/register", P(BACK)),
    ("backend/proxies/heartbeat", P(BACK)),
    ("backend/eventfeed", G(BACK)),
    ("backend/configuration", G(BACK)),
    ("backend/jwks", G(BACK)),
    ("backend/throughputdiag", P(BACK)),
]

D_MANAGE = []
for name, idname in [("projects", "projectid"), ("geometrypools", "geometrypoolid"),
                     ("applications", "applicationid"), ("apikeys", "apikeyid"),
                     ("users", "userid"), ("assets", "assetid")]:
    D_MANAGE.append(("manage/" + name, M(G(ADMIN), P(ADMIN))))
    D_MANAGE.append(("manage/%s/{%s}" % (name, idname), M(U(ADMIN), D(ADMIN))))
    D_MANAGE.append(("manage/%s/{%s}/rights" % (name, idname), U(ADMIN)))
D_MANAGE += [
    ("manage/projects/{projectid}/builds", G(ADMIN)),
    ("manage/projects/{projectid}/builds/{buildid}", D(ADMIN)),
    ("manage/projects/{projectid}/builds/{buildid}/publish", P(ADMIN)),
    ("manage/projects/{projectid}/builds/{buildid}/logs", G(ADMIN)),
    ("manage/projects/{projectid}/builds/{buildid}/statistics", G(ADMIN)),
    ("manage/projects/{projectid}/builds/{buildid}/zelvorix", G(ADMIN)),
    ("manage/projects/{projectid}/buildjob", M(G(ADMIN), P(ADMIN))),
    ("manage/projects/{projectid}/cancelbuild", P(ADMIN)),
    ("manage/projects/{projectid}/docstore", G(ADMIN)),
    ("manage/projects/{projectid}/docstore/search", P(ADMIN)),
    ("manage/projects/{projectid}/docstore/{docid}", U(ADMIN)),
    ("manage/geometrypools/{geometrypoolid}/sourcemodels", G(ADMIN)),
    ("manage/geometrypools/{geometrypoolid}/purge", P(ADMIN)),
    ("manage/applications/{applicationid}/secureresources", G(ADMIN)),
    ("manage/applications/{applicationid}/upload", P(ADMIN)),
    ("manage/taskwell/solvers", G(ADMIN)),
    ("manage/taskwell/jobs", P(ADMIN)),
    ("manage/taskwell/jobs/{jobid}", D(ADMIN)),
    ("manage/taskwell/jobs/{jobid}/cancel", P(ADMIN)),
    ("manage/proxies", G(ADMIN)),
    ("manage/settings", U(ADMIN)),
    ("manage/logs", G(ADMIN)),
    ("manage/statistics", G(ADMIN)),
    ("manage/licenses", G(ADMIN)),
]

D_DSESSION = [("directorysession/create", P(CLIENT))]
for tail in ["close", "heartbeat", "projects", "projects/search", "projects/{projectid}",
             "projects/{projectid}/builds", "projects/{projectid}/builds/{buildid}",
             "projects/{projectid}/builds/{buildid}/open", "assets", "assets/exists", "assets/upload",
             "docstore/{projectid}/search", "docstore/{projectid}/get", "applications",
             "applications/{applicationid}", "user", "user/preferences", "taskwell/jobs",
             "taskwell/jobs/{jobid}"]:
    methods = P(CLIENT)
    if tail in ("applications",
                "applications/{applicationid}", "user", "taskwell/jobs/{jobid}"):
        methods = G(CLIENT)
    if tail == "user/preferences":
        methods = M(G(CLIENT), U(CLIENT))
    if tail == "taskwell/jobs":
        methods = M(G(CLIENT), P(CLIENT))
    if tail == "assets/upload":
        methods = U(CLIENT)
    D_DSESSION.append(("directorysession/{directorysessionid}/" + tail, methods))
D_DSESSION.append(("directorysession/{directorysessionid}", D(CLIENT)))

D_DATASESSION = [
    ("datasession/create", P(CLIENT)),
    ("datasession/{datasessionid}", M(G(CLIENT), D(CLIENT))),
    ("datasession/{datasessionid}/heartbeat", P(CLIENT)),
    ("datasession/{datasessionid}/proxy", G(CLIENT)),
    ("datasession/{datasessionid}/token", P(CLIENT)),
    ("datasession/{datasessionid}/docstore/search", P(CLIENT)),
    ("datasession/{datasessionid}/docstore/get", P(CLIENT)),
    ("datasession/{datasessionid}/annotations", M(G(CLIENT), U(CLIENT))),
    ("datasession/{datasessionid}/views", M(G(CLIENT), U(CLIENT))),
]

D_GEOMPOOL = [
    ("geometrypool/{geometrypoolid}", M(U(BACK), G(BACK))),
    ("geometrypool/{geometrypoolid}/info", G(BACK)),
    ("geometrypool/{geometrypoolid}/sourcemodels/{*}", G(BACK)),
    ("geometrypool/{geometrypoolid}/sourcemodels/exists", P(BACK)),
    ("geometrypool/{geometrypoolid}/lock", M(P(BACK), D(BACK))),
    ("geometrypool/{geometrypoolid}/statistics", G(BACK)),
]
D_ASSETS = [
    ("assets/{assetid}", G(ALL)),
    ("assets/{assetid}/thumbnail", G(ALL)),
    ("assets/exists", P(CLIENT)),
]
D_DOCSTORE = [
    ("docstore/{projectid}/search", P(CONN)),
    ("docstore/{projectid}/bulk", P(CONN)),
    ("docstore/{projectid}/{docid}", M(G(CONN), D(CONN))),
]
D_SINGLE = [
    ("getversion", G(ALL)), ("getversionprotected", G(ALL)), ("getgenericerror", G(ALL)),
    ("throughputdiag", M(G(ALL), P(ALL))), ("introspect", P(ALL)), ("getwebapi", G(ALL)),
    (".well-known/jwks.json", G(ALL)), ("applications/{applicationid}/secureresources/{*}", G(CLIENT)),
]
D_PAGES = [("robots.txt", G(ALL)), ("sitemap.xml", G(ALL))] + [
    (name + "/{*}", G(ALL)) for name in ["static", "admin", "app", "assetmanager", "home", "webapi", "webapidoc",
                                         "docstoreeditor", "viewer", "configurator", "reports"]]

P_DATASESSION = [("datasession/{datasessionid}/" + t, m) for t, m in [
    ("open", P(CLIENT)), ("close", P(CLIENT)), ("heartbeat", P(CLIENT)), ("instancegraph", G(CLIENT)),
    ("geometry/{*}", G(CLIENT)), ("ldmodels/{*}", G(CLIENT)), ("visibility", P(CLIENT)), ("docs/search", P(CLIENT)),
    ("docs/get", P(CLIENT)), ("files/{*}", G(CLIENT)), ("measure", P(CLIENT)), ("annotations", M(G(CLIENT), P(CLIENT))),
    ("statistics", G(CLIENT))]]
P_BACKEND = [
    ("backend/register", P(BACK)), ("backend/heartbeat", P(BACK)), ("backend/builds/{buildid}/cache", D(BACK)),
    ("backend/configuration", G(BACK)), ("backend/shutdown", U(BACK)),
]
P_SINGLE = [("getversion", G(ALL)), ("getversionprotected", G(ALL)), ("getgenericerror", G(ALL)),
            ("throughputdiag", M(G(ALL), P(ALL)))]

DOCINDEXER = [
    ("/docindexer/api/getversion", G(CONN)), ("/docindexer/api/_index", P(CONN)),
    ("/docindexer/api/_doc/{docid}", G(CONN)), ("/docindexer/api/_search", P(CONN)),
    ("/docindexer/api/shutdown", U(CONN)), ("/docindexer/static/{*}", G(CONN)),
]


def route(template, methods):
    segments = template.strip("/").split("/")
    extra = segments[-1] == "{*}"
    if extra:
        segments = segments[:-1]
    start = []
    for s in segments:
        if s.startswith("{"):
            break
        start.append(s)
    patterns = []
    for s in segments[len(start):]:
        if s.startswith("{"):
            patterns.append(PATTERNS[s[1:-1]])
        else:
            patterns.append("^" + re.escape(s) + "$")
    return {"allowextrapathentries": extra, "endofpathpatterns": patterns,
            "methods": {k: methods[k] for k in sorted(methods)}, "path": template, "startwith": start}


def main():
    routes = []
    for family in [D_BACKEND, D_MANAGE, D_DSESSION, D_DATASESSION, D_GEOMPOOL, D_ASSETS, D_DOCSTORE, D_SINGLE]:
        routes += [route("/directory/api/" + t, m) for t, m in family]
    routes += [route("/directory/" + t, m) for t, m in D_PAGES]
    routes += [route("/proxy/api/" + t, m) for t, m in P_DATASESSION + P_BACKEND + P_SINGLE]
    routes.append(route("/proxy/static/{*}", G(ALL)))
    routes += [route(t, m) for t, m in DOCINDEXER]
    counts = {}
    for r in routes:
        for m in r["methods"]:
            counts[m] = counts.get(m, 0) + 1
    print(len(routes), counts, len(D_BACKEND), len(D_MANAGE), len(D_DSESSION), len(D_DATASESSION))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "http_api_regexp.json")
    with open(output, "w") as f:
        f.write(json.dumps(routes, separators=(",", ":"), sort_keys=True))


main()
