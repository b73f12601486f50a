"""The directory double's endpoints: job service, document store, geometry pool, builds, credentials."""
import base64
import hashlib
import hmac
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest
import zlib

from peertest import ROOT, Double, DoubleTest, multipart, parse_multipart_answer

D = "/directory"


def digest(data):
    return "md5=%s,sha256=%s" % (base64.b64encode(hashlib.md5(data).digest()).decode(),
                                 base64.b64encode(hashlib.sha256(data).digest()).decode())


class JobService(DoubleTest):
    SCRIPT = "directory/directory_double.py"

    def setUp(self):
        super().setUp()
        shutil.rmtree(os.path.join(self.double.state, "taskwell"), ignore_errors=True)

    def add_job(self, job_id, **fields):
        job = {"type": "raster", "maxtimesec": 60, "cpucount": 2, "maxmemorymb": 1000, "jobinfo": {"type": "raster"}}
        job.update(fields)
        self.double.write("taskwell/jobs/%s/job.json" % job_id, job)

    def register(self, solver="s1"):
        return self.double.json("POST", D + "/api/backend/taskwellsolver/%s/register" % solver,
                                {"displayname": "m", "maxmemorymb": 4000, "maxcpu": 4, "supportedjobtypes": ["raster"],
                                 "proxypublicurl": "", "openglinfo": "", "softwareversion": "", "statusreasons": [],
                                 "status": "ok"})

    def test_registration_heartbeat_and_pick(self):
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s0/register", {})[0], 403)
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s0/register",
                                          {"displayname": "m"})[0], 400)
        self.assertEqual(self.register(), (200, {}))
        self.add_job("j1")
        self.add_job("j2", cpucount=3)
        self.add_job("j3", type="vector")
        self.add_job("j4", cpucount=1, cancel=True)
        pick = {"maxmemorymb": 4000, "availablememorymb": 4000, "maxcpu": 4, "availablecpu": 4,
                "supportedjobtypes": ["raster"], "proxypublicurl": ""}
        status, jobs = self.double.json("POST", D + "/api/backend/taskwellsolver/s1/pickjobs", pick)
        self.assertEqual(status, 200)
        self.assertEqual(jobs, [{"jobid": "j1", "type": "raster", "maxtimesec": 60, "cpucount": 2, "maxmemorymb": 1000}])
        # Picked and cancelled jobs are not handed out; the rest goes when it fits.
        pick["availablecpu"] = 2
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s1/pickjobs", pick)[1], [])
        pick["availablecpu"] = 3
        self.assertEqual([job["jobid"] for job in self.double.json(
            "POST", D + "/api/backend/taskwellsolver/s1/pickjobs", pick)[1]], ["j2"])
        self.add_job("j5", cancel=True)
        status, answer = self.double.json("POST", D + "/api/backend/taskwellsolver/s1/register",
                                          {"activejobs": ["j1", "j5", "nope"]})
        self.assertEqual(answer, {"jobstocancel": ["j5"]})
        raw = self.double.read("taskwell/solvers/s1.json")
        solver = json.loads(raw)
        self.assertEqual(solver["heartbeats"], 1)
        self.assertEqual((len(solver["picks"]), len(solver["heartbeathistory"])), (3, 1))
        # The file as json writes it: indented by one, keys sorted.
        self.assertEqual(raw, json.dumps(solver, indent=1, sort_keys=True).encode("utf-8"))

    def test_reports_and_handed_back_jobs_change_the_queue(self):
        self.register("s1")
        self.register("s2")
        for job_id in ("ja", "jb", "jc"):
            self.add_job(job_id, cpucount=1)
        pick = {"maxmemorymb": 4000, "availablememorymb": 4000, "maxcpu": 4, "availablecpu": 4,
                "supportedjobtypes": ["raster"], "proxypublicurl": ""}
        picks = D + "/api/backend/taskwellsolver/%s/pickjobs"
        self.assertEqual([job["jobid"] for job in self.double.json("POST", picks % "s1", pick)[1]],
                         ["ja", "jb", "jc"])
        self.add_job("jother", cpucount=1, picked="s2")
        report = {"errorinfo": "Job solver return an error", "stats": {"succeeded": False, "errortype": "crash"}}
        # Only the jobs of the reporting solver take the report; unknown and unsafe ids change nothing.
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s1/register",
                                          {"failedjobs": {"ja": report, "jother": report, "nope": report,
                                                          "..": report}})[0], 200)
        job = lambda job_id: json.loads(self.double.read("taskwell/jobs/%s/job.json" % job_id))
        self.assertEqual((job("ja")["picked"], job("ja")["failed"]), ("s1", report))
        self.assertNotIn("failed", job("jother"))
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s1/unregister",
                                          {"jobstoreschedule": ["jb", "jother", "nope", "../x", 3]}), (200, {}))
        self.assertEqual({key: job("jb").get(key) for key in ("picked", "rescheduled")},
                         {"picked": None, "rescheduled": 1})
        self.assertEqual(job("jc")["picked"], "s1")
        self.assertEqual(job("jother")["picked"], "s2")
        # Queued again: the next pick hands it out.
        self.assertEqual([job["jobid"] for job in self.double.json("POST", picks % "s2", pick)[1]], ["jb"])

    def test_start_update_and_finalize(self):
        self.add_job("j9", jobinfo={"type": "raster", "datasession": {"datasessionid": "ds"}},
                     renewedtoken={"datasessiontoken": "t2", "renewdatasessiontokenbeforets": 99})
        self.double.write("taskwell/jobs/j9/jobdata.bin", b"payload bytes")
        status, headers, body = self.double.request("POST", D + "/api/backend/taskwell/j9/start",
                                                    b'{"workermarker":"w"}', {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        parts = parse_multipart_answer(headers["Content-Type"], body)
        self.assertEqual([p[0] for p in parts], ["jobinfo", "jobdata"])
        self.assertEqual(json.loads(parts[0][3])["datasession"], {"datasessionid": "ds"})
        self.assertEqual(parts[1][2]["x-perlanth-data-length"], ["13"])
        self.assertEqual(parts[1][3], b"payload bytes")
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwell/j9/update",
                                          {"msg": "half", "progress": 0.5, "workermarker": "w",
                                           "renewdatasessiontokenbeforets": 1}),
                         (200, {"datasessiontoken": "t2", "renewdatasessiontokenbeforets": 99}))
        result = b"the result"
        info = json.dumps({"workermarker": "w", "succeeded": True, "stats": {}}).encode()
        bad, content_type = multipart([("jobresultinfo", None, [], info),
                                       ("jobresultdata", None, [("x-perlanth-data-length", "10"),
                                                                ("Digest", digest(b"other"))], result)])
        status, _, answer = self.double.request("POST", D + "/api/backend/taskwell/j9/finalize", bad,
                                                {"Content-Type": content_type})
        self.assertEqual(status, 400)
        self.assertIn("digest mismatch", json.loads(answer)["error"])
        good, content_type = multipart([("jobresultinfo", None, [], info),
                                        ("jobresultdata", None, [("x-perlanth-data-length", "10"),
                                                                 ("Digest", digest(result))], result)])
        self.assertEqual(self.double.request("POST", D + "/api/backend/taskwell/j9/finalize", good,
                                             {"Content-Type": content_type})[0], 200)
        self.assertEqual(self.double.read("taskwell/jobs/j9/result/jobresultdata"), result)
        self.assertEqual(json.loads(self.double.read("taskwell/jobs/j9/result/finalize-1.json")), json.loads(info))
        self.assertEqual(self.double.request("POST", D + "/api/backend/taskwell/none/start", b"{}")[0], 404)

    def test_declared_payload_length(self):
        self.double.write("taskwell/jobs/jlen/jobdata.bin", b"12345")
        for declared, expected in (("9", ["9"]), (None, None)):
            self.add_job("jlen", jobdatalength=declared)
            status, headers, body = self.double.request("POST", D + "/api/backend/taskwell/jlen/start", b"{}")
            self.assertEqual(status, 200)
            parts = parse_multipart_answer(headers["Content-Type"], body)
            self.assertEqual(parts[1][2].get("x-perlanth-data-length"), expected)
            self.assertEqual(parts[1][3], b"12345")

    def test_a_refused_or_cancelled_job(self):
        self.add_job("jerr", error="no such build")
        status, headers, body = self.double.request("POST", D + "/api/backend/taskwell/jerr/start", b"{}")
        self.assertEqual([p[0] for p in parse_multipart_answer(headers["Content-Type"], body)], ["jobinfo", "error"])
        self.add_job("jcan", cancel=True)
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwell/jcan/update", {})[0], 404)


    def test_job_files_rewritten_outside_after_the_doubles_own_writes_are_read_again(self):
        self.register()
        self.add_job("jw")
        pick = {"maxmemorymb": 4000, "availablememorymb": 4000, "maxcpu": 4, "availablecpu": 4,
                "supportedjobtypes": ["raster"], "proxypublicurl": ""}
        picks = D + "/api/backend/taskwellsolver/s1/pickjobs"
        self.assertEqual([job["jobid"] for job in self.double.json("POST", picks, pick)[1]], ["jw"])
        self.assertEqual(json.loads(self.double.read("taskwell/jobs/jw/job.json"))["picked"], "s1")
        self.assertEqual(self.double.json("POST", picks, pick)[1], [])
        # Written over in place at once (same file, a moment after the double's own write): handed out again.
        self.add_job("jw")
        self.assertEqual([job["jobid"] for job in self.double.json("POST", picks, pick)[1]], ["jw"])
        status, _, _ = self.double.request("POST", D + "/api/backend/taskwell/jw/start", b'{"workermarker":"w1"}')
        self.assertEqual(status, 200)
        on_disk = json.loads(self.double.read("taskwell/jobs/jw/job.json"))
        self.assertEqual((on_disk["picked"], on_disk["workermarker"]), ("s1", "w1"))
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwell/jw/update", {})[0], 200)
        # Cancelled through the double, then through the file: both are seen at once.
        self.assertEqual(self.double.json("POST", "/_control/taskwell/cancel", {"jobid": "jw"})[0], 200)
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwell/jw/update", {})[0], 404)
        self.add_job("jw", picked="s1")
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwell/jw/update", {})[0], 200)
        self.add_job("jw", picked="s1", cancel=True)
        self.assertEqual(self.double.json("POST", D + "/api/backend/taskwellsolver/s1/register",
                                          {"activejobs": ["jw"]})[1], {"jobstocancel": ["jw"]})


class DocumentStore(DoubleTest):
    SCRIPT = "directory/directory_double.py"

    def test_send_ask_and_list(self):
        lines = [{"id": "b", "ts": 7, "type": "partmetadata"}, {"id": "a", "ts": 3, "type": "conf"},
                 {"id": "c\u00e9", "type": "linkmetadata"}]
        body = b"\n".join(json.dumps(line).encode() for line in lines) + b"\n[1]\n"
        status, _, answer = self.double.request("PUT", D + "/api/docstore/p1/docs", body,
                                                {"Content-Type": "application/x-ndjson"})
        self.assertEqual(status, 200)
        rows = [json.loads(r) for r in answer.splitlines()]
        self.assertEqual(rows[0], {"updated": 3})
        self.assertIn("error", rows[1])
        status, _, answer = self.double.request("POST", D + "/api/docstore/p1/docs?returncontent=false&doctype=conf",
                                                json.dumps(["a", "zz", "b"]).encode())
        self.assertEqual([json.loads(r) for r in answer.splitlines()],
                         [{"id": "a", "ts": 3}, {"id": "zz", "ts": 0}, {"id": "b", "ts": 7}])

        def page(after, limit):
            status, _, data = self.double.request(
                "GET", D + "/api/backend/docstore/p1/river/getordereddocidfromid?limit=%d&returntype=true&"
                           "fromexcluded=%s" % (limit, after))
            self.assertEqual(data[0], 1)
            count = struct.unpack_from("<I", data, 1)[0]
            pos, entries = 5, []
            for _ in range(count):
                length = struct.unpack_from("<I", data, pos)[0]
                entries.append((data[pos + 4:pos + 4 + length].decode(), data[pos + 4 + length]))
                pos += 5 + length
            self.assertEqual(pos, len(data))
            return entries

        self.assertEqual(page("", 2), [("a", 5), ("b", 3)])
        self.assertEqual(page("b", 2), [("c\u00e9", 4)])
        self.assertEqual(page("c%C3%A9", 2), [])

    def test_listing_faults_and_conversion_documents(self):
        sys.path.insert(0, os.path.join(ROOT, "directory"))
        import directory_double
        docs = [{"id": "s1", "type": "structure", "children": {}}, {"id": "n1", "type": "annotation", "ts": 4},
                {"id": "x", "type": "partmetadata"}, {"type": "structure"}, "junk"]
        self.assertEqual(directory_double.store_conversion_documents(self.double.state, "p2", docs), 2)
        with open(os.path.join(self.double.state, "docstore", "p2.json")) as f:
            store = json.load(f)
        self.assertEqual(sorted(store), ["n1", "s1"])
        self.assertEqual((store["n1"]["ts"], store["s1"]["ts"], store["s1"]["type"]), (4, 1, "structure"))
        self.assertEqual(json.loads(store["s1"]["content"]), docs[0])
        with self.assertRaises(ValueError):
            directory_double.store_conversion_documents(self.double.state, "..", docs)

        url = D + "/api/backend/docstore/p2/river/getordereddocidfromid?limit=1&returntype=true&fromexcluded="
        whole = self.double.request("GET", url + "n1")[2]
        self.assertEqual(whole, struct.pack("<BII", 1, 1, 2) + b"s1" + bytes([9]))
        with open(os.path.join(self.double.state, "docstore", "p2.river.json"), "w") as f:
            json.dump({"shortpage": 2}, f)
        self.assertEqual(self.double.request("GET", url)[2], struct.pack("<BII", 1, 1, 2) + b"n1" + bytes([8]))
        self.assertEqual(self.double.request("GET", url + "n1")[2], struct.pack("<BI", 1, 1))
        with open(os.path.join(self.double.state, "docstore", "p2.river.json"), "w") as f:
            json.dump({"version": 2}, f)
        self.assertEqual(self.double.request("GET", url + "s1")[2], struct.pack("<BI", 2, 0))


class GeometryPool(DoubleTest):
    SCRIPT = "directory/directory_double.py"

    def test_source_model_answers(self):
        self.assertEqual(self.double.request("PUT", D + "/api/geometrypool/gp1", b"")[0], 201)
        self.double.write("geometrypool/gp1/sourcemodels/AbC/generationdata.bin", b"\x1b\x00blob")
        self.double.write("geometrypool/gp1/sourcemodels/AbC/meta.json", {"uncompressedsize": 300})
        self.double.write("geometrypool/gp1/sourcemodels/AbC/info.json", '{"k":1}')
        self.double.write("geometrypool/gp1/sourcemodels/Bad/generationdata.bin", b"x")
        self.double.write("geometrypool/gp1/sourcemodels/Bad/meta.json",
                          {"contenttype": {"generationdata": "text/plain"}})
        status, headers, body = self.double.request(
            "POST", D + "/api/backend/geometrypool/gp1/sourcemodel?sourcemodeldata=none&generationdata=data",
            json.dumps(["AbC", "Missing", "Bad"]).encode())
        parts = parse_multipart_answer(headers["Content-Type"], body)
        self.assertEqual([(p[0], p[1]) for p in parts], [("generationdata", "AbC"), ("error", "Missing"),
                                                         ("generationdata", "Bad")])
        self.assertEqual(parts[0][2]["x-perlanth-uncompressed-data-length"], ["300"])
        self.assertEqual(parts[0][3], b"\x1b\x00blob")
        self.assertEqual(json.loads(parts[1][3]), {"error": "unknown source model", "uuid": "Missing"})
        self.assertEqual(parts[1][2]["x-perlanth-data-length"], [str(len(parts[1][3]))])
        self.assertEqual(parts[2][2]["content-type"], ["text/plain"])
        status, headers, body = self.double.request(
            "POST", D + "/api/backend/geometrypool/gp1/sourcemodel?sourcemodeldata=none&generationdata=info",
            b'["AbC"]')
        self.assertEqual(parse_multipart_answer(headers["Content-Type"], body)[0][:2], ("info", "AbC"))
        self.assertEqual(self.double.request("POST", D + "/api/backend/geometrypool/gp1/sourcemodel?"
                                                         "generationdata=bogus", b"[]")[0], 400)
        # The GET of one source model serves its stored source-model data, not its generation data.
        self.assertEqual(self.double.request("GET", D + "/api/geometrypool/gp1/sourcemodel/AbC")[0], 404)
        self.double.write("geometrypool/gp1/sourcemodels/AbC/sourcemodeldata.bin", b"ZQSZ-bytes")
        self.assertEqual(self.double.request("GET", D + "/api/geometrypool/gp1/sourcemodel/AbC")[2], b"ZQSZ-bytes")
        self.assertEqual(self.double.request("GET", D + "/api/geometrypool/gp1/sourcemodel/Missing")[0], 404)

    def test_source_model_part_renamed_or_cut(self):
        self.double.write("geometrypool/gp3/sourcemodels/Ren/generationdata.bin", b"renamed")
        self.double.write("geometrypool/gp3/sourcemodels/Ren/meta.json", {"partname": {"generationdata": "other"}})
        self.double.write("geometrypool/gp3/sourcemodels/Cut/generationdata.bin", b"0123456789" * 10)
        self.double.write("geometrypool/gp3/sourcemodels/Cut/meta.json", {"truncate": True})
        path = D + "/api/backend/geometrypool/gp3/sourcemodel?sourcemodeldata=none&generationdata=data"
        status, headers, body = self.double.request("POST", path, b'["Ren"]')
        self.assertEqual(parse_multipart_answer(headers["Content-Type"], body)[0][:2], ("other", "Ren"))
        answer = self.double.raw(("POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 13\r\n\r\n[\"Ren\",\"Cut\"]"
                                  % path).encode())
        head, _, sent = answer.partition(b"\r\n\r\n")
        declared = int([line.split(b":")[1] for line in head.split(b"\r\n")
                        if line.lower().startswith(b"content-length")][0])
        self.assertLess(len(sent), declared)
        self.assertTrue(sent.endswith(b"0123456789" * 5))

    @staticmethod
    def blob_list(entries, version=1, extra=b""):
        """A "sourcemodellist" part body: zlib of u32 version, u32 count and one record per (id, hd, blob)."""
        def text(value):
            data = value.encode()
            return struct.pack("<I", len(data)) + data

        def b64(data, algorithm):
            return base64.b64encode(hashlib.new(algorithm, data).digest()).decode()

        raw = struct.pack("<II", version, len(entries))
        for source_id, hd, blob in entries:
            raw += text(source_id) + text(b64(hd, "md5")) + text(b64(hd, "sha256")) + struct.pack("<QQ", len(hd), 99)
            raw += text(b64(blob, "md5")) + text(b64(blob, "sha256")) + struct.pack("<QQ", len(blob), 98)
        return zlib.compress(raw + extra)

    def upload(self, key, blob=b"generation", convresult=b'{"docs":[]}', wrong_digest=False, listed=None,
               pool="gp2"):
        convinfo = json.dumps({"infos": {"convresultdescriptor": key, "uniqueid": key}}).encode()
        source_list = listed if listed is not None else self.blob_list([("S" + key, b"hd", blob)])
        parts = [("convinfo", None, [("Content-Type", "application/json; charset=utf-8"),
                                     ("x-perlanth-data-length", str(len(convinfo)))], convinfo),
                 ("convresult", None, [("x-perlanth-data-length", str(len(convresult))),
                                       ("Digest", digest(b"x" if wrong_digest else convresult))], convresult),
                 ("sourcemodellist", None, [("x-perlanth-data-length", str(len(source_list)))], source_list),
                 ("sourcemodeldata", "S" + key, [("Digest", digest(b"hd"))], b"hd"),
                 ("generationdata", "S" + key, [("Digest", digest(blob))], blob)]
        body, content_type = multipart(parts)
        status, _, answer = self.double.request("PUT", D + "/api/backend/geometrypool/%s/convresult" % pool, body,
                                                {"Content-Type": content_type})
        return status, [json.loads(r) for r in answer.splitlines()]

    def test_conversion_result_upload_is_checked_whole(self):
        cases = [
            (self.blob_list([("Sa", b"hd", b"other blob")]), "digests differ from the sourcemodellist"),
            (self.blob_list([("Sb", b"hd", b"generation")]), "not in the sourcemodellist"),
            (b"not zlib", "sourcemodellist is not a zlib stream"),
            (self.blob_list([("Sa", b"hd", b"generation")], version=2), "sourcemodellist version 2"),
            (self.blob_list([("Sa", b"hd", b"generation")], extra=b"!"), "bytes after its records"),
            (self.blob_list([("Sa", b"hd", b"generation")])[:-3], "not a zlib stream"),
        ]
        for listed, expected in cases:
            status, rows = self.upload("a", listed=listed, pool="gp4")
            self.assertEqual(status, 201)
            self.assertTrue(any(expected in row.get("error", "") for row in rows), (expected, rows))
            self.assertFalse(os.path.exists(os.path.join(self.double.state, "geometrypool/gp4/convresults/a")))
        self.assertEqual(self.upload("a", pool="gp4")[1], [{"convresultdescriptor": "a", "stored": 1}])
        stored = json.loads(self.double.read("geometrypool/gp4/convresults/a/sourcemodellist.json"))
        self.assertEqual([(e["id"], e["hdwritten"], e["blobwritten"], e["blobraw"]) for e in stored],
                         [("Sa", 2, 10, 98)])
        # The stored source model declares the raw sizes of its entry.
        meta = json.loads(self.double.read("geometrypool/gp4/sourcemodels/Sa/meta.json"))
        self.assertEqual((meta["uncompressedsize"], meta["datauncompressedsize"]), (98, 99))

    def test_conversion_result_errors_on_demand(self):
        self.double.write("geometrypool/gp4/convresulterror", b"disk full")
        self.assertEqual(self.upload("e1", pool="gp4")[1], [{"error": "disk full"}])
        self.assertFalse(os.path.exists(os.path.join(self.double.state, "geometrypool/gp4/convresults/e1")))
        os.remove(os.path.join(self.double.state, "geometrypool/gp4/convresulterror"))
        self.assertEqual(self.upload("e1", pool="gp4")[1], [{"convresultdescriptor": "e1", "stored": 1}])
        meta = json.loads(self.double.read("geometrypool/gp4/convresults/e1/meta.json"))
        meta["error"] = "gone"
        self.double.write("geometrypool/gp4/convresults/e1/meta.json", meta)
        for kind in ("convinfo", "convresult"):
            status, headers, body = self.double.request(
                "POST", D + "/api/geometrypool/gp4/convresults/fetch?data=" + kind, json.dumps({"ids": ["e1"]}).encode())
            parts = parse_multipart_answer(headers["Content-Type"], body)
            self.assertEqual([(p[0], p[1], json.loads(p[3])) for p in parts],
                             [("error", "e1", {"error": "gone", "uuid": "e1"})])

    def test_conversion_documents_reach_the_pool_project_store(self):
        hexa = "0123456789abcdef" * 2
        docs = [{"id": "s1", "type": "structure", "sourcemodeluniqueid": "Sc1"},
                {"id": "n1", "type": "annotation", "groups": []}, {"id": "m1", "type": "partmetadata"}]
        convresult = json.dumps({"docs": docs, "infos": {}}).encode()
        store = os.path.join(self.double.state, "docstore", "prj_%s.json" % hexa)
        # A refused upload stores no document; a pool of no project keeps none.
        self.assertIn("error", self.upload("c1", convresult=convresult, wrong_digest=True, pool="geom_" + hexa)[1][0])
        self.assertFalse(os.path.exists(store))
        for pool in ("gp5", "geom_" + hexa[:-1], "geom_" + hexa.upper()):
            self.assertEqual(self.upload("c1", convresult=convresult, pool=pool)[0], 201)
        self.assertFalse(os.path.exists(os.path.join(self.double.state, "docstore")))
        self.assertEqual(self.upload("c1", convresult=convresult, pool="geom_" + hexa),
                         (201, [{"convresultdescriptor": "c1", "stored": 1}]))
        with open(store) as f:
            stored = json.load(f)
        self.assertEqual(sorted(stored), ["n1", "s1"])
        self.assertEqual(json.loads(stored["s1"]["content"]), docs[0])
        url = D + "/api/backend/docstore/prj_%s/river/getordereddocidfromid?limit=10&returntype=true&fromexcluded=" % hexa
        self.assertEqual(self.double.request("GET", url)[2],
                         struct.pack("<BII", 1, 2, 2) + b"n1" + bytes([8]) + struct.pack("<I", 2) + b"s1" + bytes([9]))
        # A convresult that is no conversion-result document adds nothing.
        self.assertEqual(self.upload("c2", convresult=b"\x00binary", pool="geom_" + hexa)[0], 201)
        with open(store) as f:
            self.assertEqual(sorted(json.load(f)), ["n1", "s1"])

    def stored_files(self, *folders):
        """{path below the state folder: bytes} of every file below folders."""
        files = {}
        for folder in folders:
            for root, _, names in os.walk(os.path.join(self.double.state, folder)):
                for name in names:
                    path = os.path.join(root, name)
                    files[os.path.relpath(path, self.double.state)] = self.double.read(path)
        return files

    def test_a_batch_upload_stores_every_file_byte_for_byte(self):
        hexa = "fedcba9876543210" * 2
        pool = "geom_" + hexa
        self.double.write("geometrypool/%s/sourcemodels/Sx/meta.json" % pool, '{"keep": [1.5, "\\u00e9"], "uncompressedsize": 7}')
        self.double.write("docstore/prj_%s.json" % hexa, '{"z0": {"ts": 4, "type": "conf", "content": "{}"}}')
        self.addCleanup(shutil.rmtree, os.path.join(self.double.state, "docstore"))
        big = bytes(range(256)) * 4500  # above the part memory limit: saved from its spill file
        entries = {"Sx": (b"hd x", b"blob x"), "Sy": (big, b"blob y"), "Sz": (b"", b"blob z")}
        parts = []
        for key, infos, docs, sources in [
                ("r1", {"infos": {"convresultdescriptor": "r1", "n": 0.1, "t": "\u00e9\u2603"}},
                 [{"id": "s1", "type": "structure", "v": 2.5}, {"_id": "a1", "type": "annotation"},
                  {"id": "m1", "type": "partmetadata"}], ["Sx", "Sy"]),
                ("r2", {"convresultdescriptor": "r2", "b": [True, None, 1e300]},
                 [{"id": "s1", "type": "structure", "ts": 9}], ["Sy", "Sz"])]:
            convinfo = json.dumps(infos).encode()
            convresult = json.dumps({"docs": docs}).encode()
            listed = self.blob_list([(i, entries[i][0], entries[i][1]) for i in sources])
            parts += [("convinfo", None, [("x-perlanth-data-length", str(len(convinfo)))], convinfo),
                      ("convresult", None, [("Digest", digest(convresult))], convresult),
                      ("sourcemodellist", None, [], listed)]
            for source_id in sources:
                parts += [("sourcemodeldata", source_id, [("Digest", digest(entries[source_id][0]))],
                           entries[source_id][0]),
                          ("generationdata", source_id, [("Digest", digest(entries[source_id][1]))],
                           entries[source_id][1])]
        parts[4:4] = [("stray", None, [], b"?"), ("convinfo", None, [], b'{"infos": {}}')]
        body, content_type = multipart(parts)
        status, _, answer = self.double.request("PUT", D + "/api/backend/geometrypool/%s/convresult" % pool, body,
                                                {"Content-Type": content_type})
        self.assertEqual((status, answer.decode()), (201, '{"convresultdescriptor":"r1","stored":0}\n'
                                                              '{"error":"unexpected part stray"}\n'
                                                              '{"error":"convinfo without convresultdescriptor"}\n'
                                                              '{"convresultdescriptor":"r2","stored":2}\n'))
        results = "geometrypool/%s/convresults/" % pool
        models = "geometrypool/%s/sourcemodels/" % pool
        stored = parts[1][3], parts[2][3], parts[10][3], parts[11][3]
        expected = {
            "docstore/prj_%s.json" % hexa:
                '{"a1": {"content": "{\\"_id\\":\\"a1\\",\\"type\\":\\"annotation\\"}", "ts": 1, "type": "annotation"}, '
                '"s1": {"content": "{\\"id\\":\\"s1\\",\\"type\\":\\"structure\\",\\"ts\\":9}", "ts": 9, "type": "structure"}, '
                '"z0": {"content": "{}", "ts": 4, "type": "conf"}}',
            results + "r1/convinfo.json": '{"convresultdescriptor": "r1", "n": 0.1, "t": "\\u00e9\\u2603"}',
            results + "r1/convresult.bin": stored[0],
            results + "r1/meta.json": '{"md5": "sX++0QdtxrHS+mQGYPHzTA==", '
                                      '"sha256": "F0XeA41OtkXky6UkoNBIu5Szei6gb04LEuF0zM4EhdE="}',
            results + "r1/sourcemodellist.bin": stored[1],
            results + "r1/sourcemodellist.json":
                '[{"blobmd5": "m+kHyeoxMC3Bqfi6skOeuQ==", "blobraw": 98, "blobsha256": '
                '"5u9fhg3/GYs9ZU8+8JgCyY6gyJG7gyNRz72kZj6/ScM=", "blobwritten": 6, "hdmd5": "TSXv8/IJbZ+blj9YQLXgaw==", '
                '"hdraw": 99, "hdsha256": "gQZgOidy0WsGICNj2zGPwKtz5Os5qsuL8qRnIJ4P/og=", "hdwritten": 4, "id": "Sx"}, '
                '{"blobmd5": "NdO8T5vUTIWjQMFlhsSHvw==", "blobraw": 98, "blobsha256": '
                '"tLiiQN/ZsUXQBLJZuP+Ub6YmAdQdBvEltRZ+hA9g5DQ=", "blobwritten": 6, "hdmd5": "QlPPldtyDG4DXJ6guelVVA==", '
                '"hdraw": 99, "hdsha256": "OM0BR5NyuIb/ZPRm5BCf8BIxw8EGFy2LjTg0MXym8a8=", "hdwritten": 1152000, "id": "Sy"}]',
            results + "r2/convinfo.json": '{"b": [true, null, 1e+300], "convresultdescriptor": "r2"}',
            results + "r2/convresult.bin": stored[2],
            results + "r2/meta.json": '{"md5": "csWhF352gjHhwjguK6aqiA==", '
                                      '"sha256": "WkGpCi18QeaR5ED8EcmMb6I4VJ8sv/bHB+sFhb2+dgw="}',
            results + "r2/sourcemodellist.bin": stored[3],
            results + "r2/sourcemodellist.json":
                '[{"blobmd5": "NdO8T5vUTIWjQMFlhsSHvw==", "blobraw": 98, "blobsha256": '
                '"tLiiQN/ZsUXQBLJZuP+Ub6YmAdQdBvEltRZ+hA9g5DQ=", "blobwritten": 6, "hdmd5": "QlPPldtyDG4DXJ6guelVVA==", '
                '"hdraw": 99, "hdsha256": "OM0BR5NyuIb/ZPRm5BCf8BIxw8EGFy2LjTg0MXym8a8=", "hdwritten": 1152000, "id": "Sy"}, '
                '{"blobmd5": "0c5uqtJGq0HtdC7Cosxzvw==", "blobraw": 98, "blobsha256": '
                '"1m6LFcJFa0cmOkXAvh1ERk2FeRQVAzzArSD6Rjvvn34=", "blobwritten": 6, "hdmd5": "1B2M2Y8AsgTpgAmY7PhCfg==", '
                '"hdraw": 99, "hdsha256": "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", "hdwritten": 0, "id": "Sz"}]',
        }
        for source_id, (hd, blob) in entries.items():
            expected[models + source_id + "/sourcemodeldata.bin"] = hd
            expected[models + source_id + "/generationdata.bin"] = blob
            expected[models + source_id + "/meta.json"] = (
                '{"datauncompressedsize": 99, "digest": {"generationdata": "%s", "sourcemodeldata": "%s"}, %s'
                '"uncompressedsize": 98}' % (digest(blob), digest(hd), '"keep": [1.5, "\\u00e9"], ' if source_id == "Sx"
                                            else ""))
        expected = {path: value if isinstance(value, bytes) else value.encode() for path, value in expected.items()}
        self.assertEqual(self.stored_files("geometrypool/" + pool, "docstore"), expected)
        # The same batch again finds every file in place and leaves each as it was.
        self.assertEqual(self.double.request("PUT", D + "/api/backend/geometrypool/%s/convresult" % pool, body,
                                             {"Content-Type": content_type})[2], answer)
        self.assertEqual(self.stored_files("geometrypool/" + pool, "docstore"), expected)
        # A document store rewritten in place in between (same size) is read again.
        store = "docstore/prj_%s.json" % hexa
        self.double.write(store, expected[store].replace(b'"ts": 4', b'"ts": 5').decode())
        expected[store] = expected[store].replace(b'"ts": 4', b'"ts": 5')
        self.assertEqual(self.double.request("PUT", D + "/api/backend/geometrypool/%s/convresult" % pool, body,
                                             {"Content-Type": content_type})[2], answer)
        self.assertEqual(self.stored_files("geometrypool/" + pool, "docstore"), expected)

    def test_conversion_results_round_trip(self):
        self.assertEqual(self.upload("k1"), (201, [{"convresultdescriptor": "k1", "stored": 1}]))
        status, rows = self.upload("k2", wrong_digest=True)
        self.assertEqual(rows, [{"error": "part convresult: sha256 digest mismatch"}])
        status, headers, body = self.double.request("POST", D + "/api/geometrypool/gp2/convresults/fetch?data=convinfo",
                                                    json.dumps({"ids": ["k1", "unknown"]}).encode())
        parts = parse_multipart_answer(headers["Content-Type"], body)
        self.assertEqual([(p[0], p[1]) for p in parts], [("convinfo", "k1")])
        self.assertEqual(json.loads(parts[0][3])["convresultdescriptor"], "k1")
        pairs = dict(item.split("=", 1) for item in parts[0][2]["x-perlanth-convresult-digest"][0].split(","))
        self.assertEqual(pairs["sha256"], base64.b64encode(hashlib.sha256(b'{"docs":[]}').digest()).decode())
        status, headers, body = self.double.request("POST", D + "/api/geometrypool/gp2/convresults/fetch?data=convresult",
                                                    json.dumps({"ids": ["k1"]}).encode())
        parts = parse_multipart_answer(headers["Content-Type"], body)
        self.assertEqual((parts[0][0], parts[0][3], parts[0][2]["x-perlanth-data-length"]),
                         ("convresult", b'{"docs":[]}', ["11"]))
        status, headers, body = self.double.request("GET", D + "/api/backend/geometrypool/gp2/dump")
        parts = parse_multipart_answer(headers["Content-Type"], body)
        self.assertEqual([p[0] for p in parts], ["startofstream", "convresult", "sourcemodeldata", "generationdata",
                                                 "endofstream"])
        self.assertEqual(json.loads(parts[0][3]), {"sourcemodelcount": 1, "convresultcount": 1})
        self.assertEqual(parts[-2][2]["digest"], [digest(b"generation")])
        self.assertEqual(self.double.request("GET", D + "/api/backend/geometrypool/none/dump")[0], 404)


class Builds(DoubleTest):
    SCRIPT = "directory/directory_double.py"

    def test_build_status_life(self):
        b = D + "/api/backend/build/b1"
        self.assertEqual(self.double.json("POST", b + "/progress", {"message": "x"})[0], 404)
        self.assertEqual(self.double.json("POST", b + "/register", {"buildproperties": {"buildid": "b1"}}),
                         (200, {"buildid": "b1", "state": "processing"}))
        self.assertEqual(self.double.json("POST", b + "/progress", {"message": "Parsing", "progress": 0.2}),
                         (200, {"cancelrequested": False}))
        self.double.write("builds/b1/cancel", "")
        self.assertEqual(self.double.json("GET", b + "/status")[1]["cancelrequested"], True)
        data = b"static"
        body, content_type = multipart([("buildproperties", None, [], b'{"buildid":"b1"}'),
                                        ("staticfile", "sub/file.bin", [("x-perlanth-data-length", "6"),
                                                                        ("Digest", digest(data))], data)])
        self.assertEqual(self.double.request("PUT", b + "/staticfiles", body, {"Content-Type": content_type})[0], 201)
        self.assertEqual(self.double.read("builds/b1/staticfiles/sub/file.bin"), data)
        escape, content_type = multipart([("buildproperties", None, [], b"{}"),
                                          ("staticfile", "../../evil", [], b"x")])
        self.assertEqual(self.double.request("PUT", b + "/staticfiles", escape, {"Content-Type": content_type})[0], 400)
        self.assertEqual(self.double.json("POST", b + "/endprocessing", {"success": False, "message": "Generation canceled"}),
                         (200, {"state": "failed"}))
        self.assertEqual(self.double.json("POST", b + "/endprocessing", {"success": True})[0], 409)

    def test_reports_and_statistics(self):
        b = D + "/api/backend/build/b2"
        archive = b"PK\x03\x04zip"
        self.assertEqual(self.double.request("PUT", b + "/generationreport", archive,
                                             {"Content-Type": "application/zip", "Digest": digest(archive)})[0], 201)
        self.assertEqual(self.double.request("PUT", b + "/generationreport", archive,
                                             {"Digest": digest(b"other")})[0], 400)
        stats = b'{"a":1}'
        body, content_type = multipart([("generation_statistics_json", None,
                                         [("Content-Type", "application/json; charset=utf-8"),
                                          ("x-perlanth-data-length", "7"), ("Digest", digest(stats))], stats)])
        self.assertEqual(self.double.request("PUT", b + "/generationstats", body, {"Content-Type": content_type})[0], 201)
        self.assertEqual(self.double.read("builds/b2/generationstats/generation_statistics_json"), stats)
        self.assertEqual(self.double.json("GET", b + "/reusestats")[1]["sourcemodel"], 0)
        self.assertEqual(self.double.json("GET", D + "/api/manage/projects/p9")[0], 404)
        self.assertEqual(self.double.json("PUT", D + "/api/manage/projects/p9", {"projectcomment": "c"})[0], 201)
        self.assertEqual(self.double.json("GET", D + "/api/manage/projects/p9"),
                         (200, {"properties": {"projectcomment": "c"}}))
        self.assertEqual(self.double.request("PUT", D + "/api/manage/projects/p8", b"[1]",
                                             {"Content-Type": "application/json"})[0], 400)
        self.assertEqual(self.double.json("GET", D + "/api/manage/projects/p8")[0], 404)

    def test_files_of_a_build_for_the_pack_dump(self):
        b = D + "/api/backend/build/b3"
        self.assertEqual(self.double.json("GET", b + "/files")[0], 404)
        self.double.write("builds/b3/buildproperties.json", {"buildid": "b3"})
        self.double.write("builds/b3/staticfiles/sub/a.bin", "A")
        self.double.write("builds/b3/generationreport.zip", "PK")
        self.double.write("builds/b3/generationstats/generation_statistics_html", "<html/>")
        status, listing = self.double.json("GET", b + "/files")
        self.assertEqual(status, 200)
        self.assertEqual(listing["buildproperties"], {"buildid": "b3"})
        self.assertEqual([f["name"] for f in listing["files"]],
                         ["generation_statistics.html", "generationreport.zip", "staticfiles/sub/a.bin"])
        self.assertEqual(listing["files"][2]["size"], 1)
        self.assertEqual("md5=%s,sha256=%s" % (listing["files"][2]["md5"], listing["files"][2]["sha256"]), digest(b"A"))
        status, _, data = self.double.request("GET", b + "/file?name=staticfiles%2Fsub%2Fa.bin")
        self.assertEqual((status, data), (200, b"A"))
        self.assertEqual(self.double.request("GET", b + "/file?name=..%2Fbuildproperties.json")[0], 404)


class Credentials(DoubleTest):
    SCRIPT = "directory/directory_double.py"
    ARGS = ("--api-key", "k3y", "--oidc-client", "client:s3cret")

    def test_api_key_and_oauth2_tokens(self):
        path = D + "/api/manage/projects/p1"
        self.assertEqual(self.double.request("GET", path)[0], 401)
        basic = "Basic " + base64.b64encode(b"perlanth:k3y").decode()
        self.assertEqual(self.double.request("GET", path, headers={"Authorization": basic})[0], 404)
        wrong = "Basic " + base64.b64encode(b"perlanth:nope").decode()
        self.assertEqual(self.double.request("GET", path, headers={"Authorization": wrong})[0], 401)
        form = b"grant_type=client_credentials&scope=back"
        client = "Basic " + base64.b64encode(b"client:s3cret").decode()
        status, _, answer = self.double.request("POST", "/_oidc/token", form, {"Authorization": client})
        self.assertEqual(status, 200)
        token = json.loads(answer)
        self.assertEqual(token["token_type"], "Bearer")
        bearer = {"Authorization": "Bearer " + token["access_token"]}
        self.assertEqual(self.double.request("GET", path, headers=bearer)[0], 404)
        self.assertEqual(self.double.request("GET", path, headers={"Authorization": "Bearer forged"})[0], 401)
        bad_client = "Basic " + base64.b64encode(b"client:wrong").decode()
        self.assertEqual(self.double.request("POST", "/_oidc/token", form, {"Authorization": bad_client})[0], 401)

    def test_openid_configuration_names_the_token_endpoint(self):
        status, document = self.double.json("GET", "/_oidc/.well-known/openid-configuration")
        self.assertEqual(status, 200)
        self.assertEqual(document["token_endpoint"], self.double.base + "/_oidc/token")


def jwt(key, claims, header=None):
    def b64(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
    signing = b64(json.dumps(header or {"alg": "HS256", "typ": "JWT"}).encode()) + "." + b64(json.dumps(claims).encode())
    return signing + "." + b64(hmac.new(key, signing.encode(), hashlib.sha256).digest())


class NativeToken(unittest.TestCase):
    KEY = b"n" * 40

    @classmethod
    def setUpClass(cls):
        cls.key_file = tempfile.NamedTemporaryFile(suffix=".key")
        cls.key_file.write(cls.KEY + b"\n")
        cls.key_file.flush()
        cls.double = Double("directory/directory_double.py", "--native-token-key-file", cls.key_file.name)

    @classmethod
    def tearDownClass(cls):
        cls.double.stop()
        cls.key_file.close()

    def claims(self, **changes):
        now = int(time.time())
        claims = {"endpoint": D + "/api/manage/projects/p1", "perlanth-version": "4.1", "tokentype": "TT_Internal",
                  "iat": now, "nbf": now, "exp": now + 120}
        claims.update(changes)
        return claims

    def get(self, token):
        return self.double.request("GET", D + "/api/manage/projects/p1?x=1", headers={"x-perlanth-private": token})

    def test_every_route_requires_a_valid_native_token(self):
        self.assertEqual(self.get(jwt(self.KEY, self.claims()))[0], 404)
        old = int(time.time()) - 200
        for token in ["", "a.b", jwt(b"o" * 40, self.claims()), jwt(self.KEY, self.claims(endpoint="/directory/x")),
                      jwt(self.KEY, self.claims(iat=old, nbf=old, exp=old + 120)),
                      jwt(self.KEY, self.claims(exp=int(time.time()) + 500)),
                      jwt(self.KEY, self.claims(tokentype="other")), jwt(self.KEY, self.claims(extra=1)),
                      jwt(self.KEY, self.claims(), {"alg": "none"})]:
            status, _, body = self.get(token)
            self.assertEqual(status, 401, token)
            self.assertIn(b"invalid native token", body)

    def test_super_admin_registration_checks_its_token_body(self):
        path = D + "/api/backend/registersuperadmin"
        header = {"x-perlanth-private": jwt(self.KEY, self.claims(endpoint=path))}
        now = int(time.time())
        good = jwt(self.KEY, {"registrationcode": "c0de", "tokentype": "TT_Internal", "iat": now, "nbf": now,
                              "exp": now + 120})
        self.assertEqual(self.double.request("POST", path, b"", header)[0], 400)
        self.assertEqual(self.double.request("POST", path, good.encode(), header)[0], 200)
        self.assertEqual(self.double.read("superadmin.jwt"), good.encode())


if __name__ == "__main__":
    unittest.main()
