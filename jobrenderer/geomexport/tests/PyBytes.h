#pragma once
// Reply bytes built by a Python peer: struct.pack little-endian helpers t (text), tl (text list), rec
// (a hierarchy record), f (binary32 values) and doc (a document item).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The bytes a Python expression builds (struct.pack, "<" little-endian), written by python3.
inline std::string py(const std::string& expression) {
    const std::string script =
        "import struct,sys\n"
        "def t(s): b=s.encode(); return struct.pack('<I',len(b))+b\n"
        "def tl(*l): return struct.pack('<I',len(l))+b''.join(t(s) for s in l)\n"
        "def rec(parent,inst,part,link,geom,short,leaf,block,pm=(),lm=(),im=()):\n"
        "    return b'G'+struct.pack('<iiiiihB',parent,inst,part,link,geom,short,leaf)"
        "+struct.pack('<I',len(block))+block+tl(*pm)+tl(*lm)+tl(*im)\n"
        "def f(*v): return struct.pack('<%df'%len(v),*v)\n"
        "import json\n"
        "def doc(o): return b'E'+t(o if isinstance(o,str) else json.dumps(o))\n"
        "sys.stdout.buffer.write(" +
        expression + ")\n";
    const kxtest::TempFolder tmp("kxGeomExportReply");
    const std::string path = tmp.path("reply.py");
    const bool written = bool(std::ofstream(path, std::ios::binary) << script);
    FILE* pipe = written ? ::popen(("python3 '" + path + "'").c_str(), "r") : nullptr;
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << expression;
    return out;
}

}  // namespace
