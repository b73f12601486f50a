/*
 * Writes small CAD models to a temporary folder, loads them through the registered mesh drivers
 * and checks the resulting scene. The tests follow one path: a fixture writer produces the file,
 * load() picks a driver by extension and returns the root node, and the helpers reach the instance
 * nodes whose placement, definition, mesh, colour and annotations are compared with the
 * description that was written. Other tests feed in broken files, special files and kit messages
 * to check refusals and logging. The raw pointers taken from a scene are used while the test still
 * holds its root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <TCollection_AsciiString.hxx>
#include <XCAFDimTolObjects_DimensionObject.hxx>
#include <XCAFDimTolObjects_GeomToleranceObject.hxx>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::testsupport::CadFormat;

// Brings the drivers and the CAD kit up before a test and down after it, in reverse order. A test
// that stops the kit itself has to start it again before it ends, so that TearDown meets the state
// SetUp left.
class CadDrivers : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        mFolder = mTmp.path();
    }
    void TearDown() override {
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
    }
    // Gives null unless the load succeeds with exactly one object and that object is a node. The
    // messages are taken from the driver on success as well as on failure; when no driver is found
    // the list keeps what the caller had in it. The options reach loadMeshes alone, since the
    // driver is chosen with default ones.
    kx::kxPointer<kx::kxNode> load(const std::string& path, std::list<std::string>& messages,
                                   const kx::LoadMeshOptions& options = kx::LoadMeshOptions()) {
        // The text after the last dot; without a dot find_last_of gives npos, npos + 1 is 0, and
        // the whole path is taken as the extension.
        const std::string extension = path.substr(path.find_last_of('.') + 1);
        kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, kx::LoadMeshOptions());
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        const bool ok = driver != nullptr && driver->loadMeshes(objects, path, nullptr, options);
        if (driver != nullptr) messages = driver->getMessages();
        return ok && objects.size() == 1
                   ? kx::kxPointer<kx::kxNode>(kx::DynamicCast<kx::kxNode>(objects[0].get()))
                   : nullptr;
    }
    kxtest::TempFolder mTmp{"kxcad"};
    std::string mFolder;
};

TEST_F(CadDrivers, StepAssemblyWithOnePartTwice) {
    for (const char* extension : {"step"}) {
        const std::string path = mFolder + "/assembly." + extension;
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeCadAssembly(
            path, std::string(extension) == "step" ? CadFormat::Step : CadFormat::Iges, 1, 2, error))
            << error;
        std::list<std::string> messages;
        kx::kxPointer<kx::kxNode> root = load(path, messages);
        ASSERT_TRUE(root) << extension << " " << (messages.empty() ? "" : messages.front());
        EXPECT_EQ(root->GetName(), "assembly");
        ASSERT_NE(root->getMetadata<kx::kxWorldUnitsMetaData>(), nullptr);
        // The factor is metres per scene unit: 0.001 for millimetres.
        EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
        ASSERT_EQ(root->GetQuantity(), 1) << extension;
        const kx::kxNode* assembly = kx::DynamicCast<kx::kxNode>(root->GetChild(0));
        ASSERT_NE(assembly, nullptr);
        const kx::kxInstanceDefId* assemblyDefinition =
            assembly->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
        EXPECT_EQ(assemblyDefinition->kind, uint32_t(kx::kxInstanceDefId::KindAssembly)) << extension;
        ASSERT_EQ(assembly->GetQuantity(), 2) << extension;
        const kx::kxNode* first = kx::DynamicCast<kx::kxNode>(assembly->GetChild(0));
        const kx::kxNode* second = kx::DynamicCast<kx::kxNode>(assembly->GetChild(1));
        ASSERT_TRUE(first && second);
        const kx::kxInstanceDefId* part = first->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
        // Comparing the pointers, not the contents, proves that both instances share one
        // definition instead of holding equal copies.
        EXPECT_EQ(part, second->getMetadata<kx::kxInstanceMetaData>()->getDefinition()) << extension;
        EXPECT_EQ(part->kind, uint32_t(kx::kxInstanceDefId::KindPart));
        EXPECT_EQ(part->metadata.at("Name").toString(), "Bolt") << extension;
        // Millimetres whatever the file's unit; the second instance 100 mm further along x.
        const Wm4::Vector3<float> shift = second->Local.GetTranslate() - first->Local.GetTranslate();
        EXPECT_NEAR(shift[0], 100.0f, 1e-3f) << extension;
        ASSERT_EQ(first->GetQuantity(), 1);
        const kx::kxTriMesh* a = kx::DynamicCast<kx::kxTriMesh>(first->GetChild(0));
        const kx::kxTriMesh* b = kx::DynamicCast<kx::kxTriMesh>(second->GetChild(0));
        ASSERT_TRUE(a && b);
        // The two meshes are separate nodes, yet they must point at the same vertices, so that a
        // repeated part costs its geometry once.
        EXPECT_EQ(a->getVBuffer(), b->getVBuffer());
        // A box has 6 faces of 2 triangles each.
        EXPECT_EQ(a->GetTriangleQuantity(), 12) << extension;
        float maxZ = 0;
        for (int i = 0; i < a->getVBuffer()->GetVertexQuantity(); ++i) {
            maxZ = std::max(maxZ, a->getVBuffer()->Position3(i)[2]);
        }
        // Vertices are in the part's own space, before the placement, so the greatest z is the
        // height of the box.
        EXPECT_NEAR(maxZ, 30.0f, 1e-3f) << extension;
        ASSERT_NE(a->getMaterialState(), nullptr) << extension;
        EXPECT_NEAR(a->getMaterialState()->Diffuse[0], 1.0f, 1e-3f);
        EXPECT_NEAR(a->getMaterialState()->Diffuse[1], 0.0f, 1e-3f);
    }
}

// Open CASCADE's XDE writer flattens an IGES assembly: the file holds one group of faces, read as
// one part holding both boxes.
TEST_F(CadDrivers, FlatIgesIsOnePart) {
    const std::string path = mFolder + "/assembly.igs";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Iges, 1, 2, error)) << error;
    std::list<std::string> messages;
    kx::kxPointer<kx::kxNode> root = load(path, messages);
    ASSERT_TRUE(root) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
    ASSERT_EQ(root->GetQuantity(), 1);
    const kx::kxNode* part = kx::DynamicCast<kx::kxNode>(root->GetChild(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getMetadata<kx::kxInstanceMetaData>()->getDefinition()->kind,
              uint32_t(kx::kxInstanceDefId::KindPart));
    ASSERT_EQ(part->GetQuantity(), 1);
    const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(part->GetChild(0));
    ASSERT_NE(mesh, nullptr);
    // Two boxes of 12 triangles merged into one mesh.
    EXPECT_EQ(mesh->GetTriangleQuantity(), 24);
    // Positions in the merged mesh already include the placement: the second box starts at x = 100
    // and is 10 wide, hence 110.
    float maxX = 0;
    for (int i = 0; i < mesh->getVBuffer()->GetVertexQuantity(); ++i) {
        maxX = std::max(maxX, mesh->getVBuffer()->Position3(i)[0]);
    }
    EXPECT_NEAR(maxX, 110.0f, 1e-3f);  // written in metres, read in millimetres
}

TEST_F(CadDrivers, CadKitSagAndAngleAndStartState) {
    const std::string path = mFolder + "/box.brep";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Brep, 1, 1, error)) << error;
    kx::kxCtMeshDriver* kit = nullptr;
    // The kit's driver is looked up by its type among the registered ones, since the tessellation
    // settings belong to that class and not to the general driver interface.
    for (kx::kxCoreMeshDriver* driver : kx::kxIoManager::msInstance->meshDrivers) {
        if (auto* found = dynamic_cast<kx::kxCtMeshDriver*>(driver)) kit = found;
    }
    ASSERT_NE(kit, nullptr);
    kx::kxCtMeshDriver::TesselationParameters minimum, maximum;
    minimum.sag = 0.001;
    maximum.sag = 0.01;  // the box's diagonal / 1000 = 0.0374: clamped
    maximum.angle = 20.0;
    // These settings go to the registered driver object, the one load() then finds by extension,
    // so they have to be set before loading.
    kit->setTesselationParameters(minimum, maximum);
    std::list<std::string> messages;
    ASSERT_TRUE(load(path, messages)) << (messages.empty() ? "" : messages.front());
    // For the 10 x 20 x 30 box the diagonal is sqrt(1400) = 37.4, so the derived sag of 0.0374
    // lies above the maximum and the maximum itself is expected back.
    EXPECT_EQ(kit->getLastUsedTesselationParameters().sag, 0.01);
    EXPECT_EQ(kit->getLastUsedTesselationParameters().angle, 20.0);
    // With the kit stopped the driver is still registered and chosen, but the load must fail with
    // this one message and nothing else in the list.
    kx::terminateCoreTechno();
    EXPECT_FALSE(load(path, messages));
    EXPECT_EQ(messages, std::list<std::string>{"CAD kit is not started"});
    // Started again with the arguments of SetUp, because TearDown will stop it once more.
    kx::initializeCoreTechno("", true, true);
}

TEST_F(CadDrivers, BrokenCadFiles) {
    const std::string garbage = mFolder + "/garbage.";
    // The same text goes to each reader under its own extension. A failed load has to leave at
    // least one message, otherwise the user would get no reason.
    for (const char* extension : {"step", "iges", "brep", "wrl"}) {
        const std::string path = garbage + extension;
        FILE* file = fopen(path.c_str(), "w");
        fputs("this is not a CAD file\n", file);
        fclose(file);
        std::list<std::string> messages;
        EXPECT_FALSE(load(path, messages)) << extension;
        EXPECT_FALSE(messages.empty()) << extension;
    }
}

// A model that is a FIFO without writer, or a device (a link with the reader's extension to /dev/null,
// /dev/zero), is refused by name at once by every reader: each load runs in a child killed if it waits.
TEST_F(CadDrivers, ModelsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    const struct {
        const char* extension;
        const char* kind;
    } readers[] = {{"step", "STEP"}, {"stp", "STEP"}, {"iges", "IGES"}, {"igs", "IGES"},
                   {"brep", "BREP"}, {"brp", "BREP"}, {"wrl", "VRML"},  {"vrml", "VRML"}};
    for (const auto& reader : readers) {
        // Opening a FIFO for reading blocks until a writer comes, and reading /dev/zero never
        // reaches an end, so a reader that opened these as plain files could hang the whole test
        // run.
        for (const char* special : {"fifo", "/dev/null", "/dev/zero"}) {
            SCOPED_TRACE(std::string(reader.extension) + " " + special);
            // Adding 5 skips "/dev/", so /dev/null with the extension step gives the file name
            // null.step.
            const std::string path =
                mFolder + "/" + (special[0] == '/' ? special + 5 : special) + "." + reader.extension;
            ASSERT_EQ(special[0] == '/' ? ::symlink(special, path.c_str()) : ::mkfifo(path.c_str(), 0600), 0);
            struct stat status {};
            // stat follows the link, so the check sees the device behind it and not the link; it
            // confirms the setup before the refusal is tested.
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            ASSERT_TRUE(special[0] == '/' ? S_ISCHR(status.st_mode) : S_ISFIFO(status.st_mode));
            const std::string expected =
                std::string("Fail to open ") + reader.kind + " file '" + path + "' : not a regular file";
            // The child must end by itself with code 0, having got the expected message: a timeout
            // shows as killed, a child that did not get to run shows in ran.
            const kxtest::ChildRun run = kxtest::runRefusalInChild(
                [&](std::list<std::string>& messages) { return load(path, messages); }, expected, 20);
            EXPECT_FALSE(run.killed);
            EXPECT_TRUE(run.ran);
            EXPECT_EQ(run.exitCode, 0);
        }
    }
}

// Keeps the text of every message Open CASCADE sends, as Open CASCADE hands it over.
class KitMessageRecorder : public Message_Printer {
public:
    KitMessageRecorder() { myTraceLevel = Message_Info; }
    // Mutable because send is const in the base class and yet has to append here.
    mutable std::vector<std::string> texts;

protected:
    // The gravity is ignored, so a text is recorded whatever its severity.
    void send(const TCollection_AsciiString& text, const Message_Gravity) const override {
        std::string line = text.ToCString();
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // An empty line is dropped: searching the log for the bare tag would succeed and prove
        // nothing.
        if (!line.empty()) texts.push_back(line);
    }
};

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are on disk.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends two unreadable files through the kit while a recorder listens beside the log, then looks
// for each recorded text in both the log file and the console. It also checks that no escape
// character, as used for terminal colours, got into either.
TEST_F(CadDrivers, KitMessagesGoPlainToTheLog) {
    struct Case {
        const char* name;
        const char* text;
    };
    // The first file has a valid frame but a point whose brackets do not close; the second has no
    // IGES structure at all.
    const Case cases[] = {
        {"syntax.step",
         "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nFILE_NAME('x','2026',(''),(''),'','','');\n"
         "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.);\nENDSEC;\n"
         "END-ISO-10303-21;\n"},
        {"garbage.iges", "this is not an IGES file\n"},
    };
    kx::kxLog* log = kx::kxLog::createInstance(false);
    // The echo setting belongs to the log and not to this test, so it is saved here and put back
    // at the end.
    const bool echo = log->getEchoToConsole();
    log->setEchoToConsole(true);
    const std::string logPath = mFolder + "/convert.log";
    ASSERT_TRUE(log->installFileHandlerUtf8(logPath));
    // The handle keeps the recorder alive after the messenger has dropped it, so its texts can
    // still be read below.
    Handle(KitMessageRecorder) recorder = new KitMessageRecorder();
    Message::DefaultMessenger()->AddPrinter(recorder);
    ::testing::internal::CaptureStdout();
    // Between the start and the end of the capture the checks are non-fatal: a fatal one would
    // return from the test with stdout still captured and the recorder still attached.
    for (const Case& c : cases) {
        const std::string path = mFolder + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.text;
        std::list<std::string> messages;
        EXPECT_FALSE(load(path, messages)) << c.name;
    }
    // Flushed before the capture ends, so that pending output is in the captured text and in the
    // file.
    log->flush();
    const std::string console = ::testing::internal::GetCapturedStdout();
    Message_SequenceOfPrinters& printers = Message::DefaultMessenger()->ChangePrinters();
    // The sequence counts from 1 and closes up after a removal; going backwards keeps the indices
    // still to be visited valid. Other printers stay attached.
    for (int i = printers.Length(); i >= 1; --i) {
        if (printers.Value(i) == recorder) printers.Remove(i);
    }
    log->removeFileHandler();
    log->setEchoToConsole(echo);

    const std::string written = fileText(logPath);
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
    EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
    // Without this the loop below would pass on an empty record.
    ASSERT_GE(recorder->texts.size(), 2u) << "Open CASCADE said nothing";
    // The tag must stand directly before the recorded text, which a colour code between the two
    // would break.
    for (const std::string& text : recorder->texts) {
        EXPECT_NE(written.find("[cadkit] " + text), std::string::npos) << text << "\nin\n" << written;
        EXPECT_NE(console.find("[cadkit] " + text), std::string::npos) << text;
    }
}

using kx::testsupport::CadAssembly;
using kx::testsupport::CadInstance;
using kx::testsupport::CadPart;
using kx::testsupport::CadPmi;
using Vec = Wm4::Vector3<float>;

// Rotations are stored row by row. This one takes (1, 0, 0) to (0, 1, 0).
const std::array<double, 9> kTurnZ{{0, -1, 0, 1, 0, 0, 0, 0, 1}};  // +90 degrees about z
// Takes (x, y, z) to (z, x, y), so a mix-up of rows and columns shows at once: the transpose would
// give (y, z, x).
const std::array<double, 9> kCycle{{0, 0, 1, 1, 0, 0, 0, 1, 0}};   // 120 degrees about (1, 1, 1)
// 30 degrees about x, with cos 30 = 0.866 and sin 30 = 0.5.
const std::array<double, 9> kTiltX{{1, 0, 0, 0, 0.8660254037844387, -0.5, 0, 0.5, 0.8660254037844387}};

// Bolt (red, 10 x 20 x 30) twice and Nut (blue, 8 x 8 x 5) twice, each placement turned differently.
CadAssembly boltsAndNuts() {
    // Size and colour of the Bolt are the defaults of CadPart; the Nut sets its own.
    CadAssembly assembly;
    assembly.parts.resize(2);
    assembly.parts[0].name = "Bolt";
    assembly.parts[1].name = "Nut";
    assembly.parts[1].size = {{8, 8, 5}};
    assembly.parts[1].color = {{0, 0.5, 1}};
    // The order matters to the tests: instances 0 and 1 are Bolts, 2 and 3 are Nuts, and
    // HiddenInstances refers to them by these numbers.
    const struct {
        int part;
        std::array<double, 9> rotation;
        std::array<double, 3> translation;
    } placements[] = {{0, {{1, 0, 0, 0, 1, 0, 0, 0, 1}}, {{0, 0, 0}}},
                      {0, kTurnZ, {{100, 0, 0}}},
                      {1, kCycle, {{0, 100, 0}}},
                      {1, kTiltX, {{100, 100, 50}}}};
    for (const auto& placement : placements) {
        CadInstance instance;
        instance.part = placement.part;
        instance.rotation = placement.rotation;
        instance.translation = placement.translation;
        assembly.instances.push_back(instance);
    }
    return assembly;
}

// The node's placement maps points as the instance's does.
void expectPlacement(const kx::kxSpatial& node, const CadInstance& instance, const std::string& where) {
    // The origin gives the translation and the unit vectors give the three columns of the
    // rotation; the last point mixes them.
    const Vec probes[] = {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1), Vec(3, -2, 5)};
    const std::array<double, 9>& r = instance.rotation;
    const std::array<double, 3>& t = instance.translation;
    for (const Vec& p : probes) {
        const Vec got = node.Local.ApplyForward(p, true);
        for (int k = 0; k < 3; ++k) {
            // Row k of the rotation times the point, plus the translation. With kTurnZ and (100,
            // 0, 0), the point (3, -2, 5) goes to (2 + 100, 3, 5).
            const double want = r[3 * k] * p[0] + r[3 * k + 1] * p[1] + r[3 * k + 2] * p[2] + t[k];
            EXPECT_NEAR(got[k], want, 1e-3) << where << " axis " << k;
        }
    }
}

// Null for a null node and for a node without instance data, so that callers can report the
// failure instead of crashing on it.
const kx::kxInstanceDefId* definitionOf(const kx::kxSpatial* node) {
    const kx::kxInstanceMetaData* instance = node ? node->getMetadata<kx::kxInstanceMetaData>() : nullptr;
    return instance ? instance->getDefinition() : nullptr;
}

// The instance nodes of the assembly: under its node, or (no assembly node) under the root.
std::vector<const kx::kxNode*> instancesOf(const kx::kxNode& root, bool assemblyNode) {
    const kx::kxNode* parent = &root;
    if (assemblyNode) {
        // With an assembly node expected, the root must have that one child; otherwise the empty
        // list makes the caller's size check fail.
        parent = root.GetQuantity() == 1 ? kx::DynamicCast<kx::kxNode>(root.GetChild(0)) : nullptr;
        if (parent == nullptr) return {};
        const kx::kxInstanceDefId* definition = definitionOf(parent);
        // Non-fatal, since a fatal check of the test library cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(definition && definition->kind == kx::kxInstanceDefId::KindAssembly);
        EXPECT_EQ(parent->GetName(), "Assembly");
        if (definition) {
            EXPECT_EQ(definition->metadata.at("Name").toString(), "Assembly");
        }
    }
    std::vector<const kx::kxNode*> instances;
    for (int i = 0; i < parent->GetQuantity(); ++i) {
        // A child that is not a node stays in the list as null. Dropping it would shift the later
        // ones away from their entries in CadAssembly::instances; the tests check for null before
        // use.
        instances.push_back(kx::DynamicCast<kx::kxNode>(parent->GetChild(i)));
    }
    return instances;
}

// IGES subfigures come back as the assembly: one shared definition and mesh per part, the placements
// of the file, names of the subfigure definitions, colours of the faces; also when the instances are
// top-level entities of the file.
TEST_F(CadDrivers, IgesSubfiguresAreAnAssembly) {
    for (bool wrapped : {true, false}) {
        CadAssembly assembly = boltsAndNuts();
        // Clearing the name is what makes the writer put the instances at the top level, where
        // instancesOf then looks for them directly under the root.
        if (!wrapped) assembly.name.clear();
        const std::string path = mFolder + "/subfigures" + (wrapped ? "" : "-top") + ".igs";
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Iges, assembly, error)) << error;
        std::list<std::string> messages;
        kx::kxPointer<kx::kxNode> root = load(path, messages);
        ASSERT_TRUE(root) << (messages.empty() ? "" : messages.front());
        EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
        const std::vector<const kx::kxNode*> instances = instancesOf(*root, wrapped);
        ASSERT_EQ(instances.size(), assembly.instances.size()) << wrapped;
        // Keyed by part number: what the first instance of a part showed, for comparison with its
        // later ones.
        std::map<int, const kx::kxInstanceDefId*> definitions;
        std::map<int, const kx::kxVertexBuffer*> buffers;
        for (size_t i = 0; i < instances.size(); ++i) {
            const std::string where =
                (wrapped ? "assembly, instance " : "top level, instance ") + std::to_string(i);
            ASSERT_NE(instances[i], nullptr) << where;
            const CadInstance& instance = assembly.instances[i];
            const CadPart& part = assembly.parts[size_t(instance.part)];
            EXPECT_EQ(instances[i]->GetName(), part.name) << where;
            expectPlacement(*instances[i], instance, where);
            const kx::kxInstanceDefId* definition = definitionOf(instances[i]);
            ASSERT_NE(definition, nullptr) << where;
            EXPECT_EQ(definition->kind, uint32_t(kx::kxInstanceDefId::KindPart)) << where;
            EXPECT_EQ(definition->metadata.at("Name").toString(), part.name) << where;
            // emplace inserts for the first instance of a part and otherwise leaves the stored
            // entry alone, so first->second is the first instance's definition. Instance 3, the
            // second Nut, is thus compared with instance 2.
            EXPECT_EQ(definitions.emplace(instance.part, definition).first->second, definition) << where;
            ASSERT_EQ(instances[i]->GetQuantity(), 1) << where;
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(instances[i]->GetChild(0));
            ASSERT_NE(mesh, nullptr) << where;
            // The same scheme for the vertices: one buffer per part, whatever the number of
            // placements.
            EXPECT_EQ(buffers.emplace(instance.part, mesh->getVBuffer()).first->second, mesh->getVBuffer())
                << where;
            EXPECT_EQ(mesh->GetTriangleQuantity(), 12) << where;
            // Starts below any coordinate of the boxes. As a box has one corner at the origin of
            // its part, its highest corner equals its size, provided that the placement was not
            // baked into the vertices.
            Vec high(-1e9f, -1e9f, -1e9f);
            for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v) {
                for (int k = 0; k < 3; ++k) high[k] = std::max(high[k], mesh->getVBuffer()->Position3(v)[k]);
            }
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(high[k], part.size[size_t(k)], 1e-3) << where;
            ASSERT_NE(mesh->getMaterialState(), nullptr) << where;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(mesh->getMaterialState()->Diffuse[k], part.color[size_t(k)], 1e-3) << where;
            }
        }
        // Sharing must stop at the part: the Bolt and the Nut need definitions of their own.
        EXPECT_NE(definitions.at(0), definitions.at(1));
    }
}

// Hidden instances (an invisible STEP component, a STEP part on an invisible layer, a blanked IGES
// instance) are left out, or kept with display state 1 when hidden objects are asked for.
TEST_F(CadDrivers, HiddenInstances) {
    // The indices in kept lead from a node of the scene back to the instance that was written,
    // since leaving instances out renumbers the rest.
    struct Case {
        CadFormat format;
        bool keep;
        std::vector<int> kept;     // instances in the scene, in order
        std::vector<bool> hidden;  // their flags
    };
    // In STEP, instance 1 is hidden itself, and 2 and 3 through the layer of the Nut, which leaves
    // 0. In IGES the layer plays no part, so 0, 2 and 3 remain.
    const Case cases[] = {
        {CadFormat::Step, false, {0}, {false}},
        {CadFormat::Step, true, {0, 1, 2, 3}, {false, true, true, true}},
        {CadFormat::Iges, false, {0, 2, 3}, {false, false, false}},
        {CadFormat::Iges, true, {0, 1, 2, 3}, {false, true, false, false}},
    };
    for (const Case& c : cases) {
        CadAssembly assembly = boltsAndNuts();
        assembly.instances[1].hidden = true;
        assembly.parts[1].hiddenLayer = true;  // STEP only
        const bool step = c.format == CadFormat::Step;
        const std::string where = std::string(step ? "step" : "iges") + (c.keep ? " kept" : " left out");
        const std::string path = mFolder + "/hidden." + (step ? "step" : "igs");
        std::string error;
        ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, c.format, assembly, error)) << error;
        kx::LoadMeshOptions options;
        options.loadHiddenObjects = c.keep;
        std::list<std::string> messages;
        kx::kxPointer<kx::kxNode> root = load(path, messages, options);
        ASSERT_TRUE(root) << where << (messages.empty() ? "" : messages.front());
        const std::vector<const kx::kxNode*> instances = instancesOf(*root, true);
        ASSERT_EQ(instances.size(), c.kept.size()) << where;
        for (size_t i = 0; i < instances.size(); ++i) {
            ASSERT_NE(instances[i], nullptr) << where;
            // For IGES without hidden objects, the node at i = 1 must carry the placement of
            // instance 2.
            expectPlacement(*instances[i], assembly.instances[size_t(c.kept[i])], where);
            // The comparison takes the low two bits of the state, where the value 1 stands for
            // hidden; higher bits do not affect it.
            EXPECT_EQ((instances[i]->getDisplayState() & 3u) == 1u, c.hidden[i]) << where << " " << i;
            EXPECT_EQ(instances[i]->GetQuantity(), 1) << where << " " << i;  // hidden ones keep their mesh
        }
    }
}

// The lines of a presentation, in model space, as a sorted list of (from, to) with from < to.
std::vector<std::array<double, 6>> sortedSegments(std::vector<std::array<double, 6>> segments) {
    // Makes two sets of lines comparable whatever the order of the lines and whichever end each
    // starts from. The argument is a copy, so the caller's list stays as it was.
    for (std::array<double, 6>& s : segments) {
        // Compares the last three numbers with the first three: (10, 0, 40) to (0, 0, 40) is
        // turned into (0, 0, 40) to (10, 0, 40).
        if (std::lexicographical_compare(s.begin() + 3, s.end(), s.begin(), s.begin() + 3)) {
            std::swap_ranges(s.begin(), s.begin() + 3, s.begin() + 3);
        }
    }
    std::sort(segments.begin(), segments.end());
    return segments;
}

// The view's y axis is not stored but follows as normal x X direction. For the normal (0, -1, 0)
// and X direction (1, 0, 0) it is (0, 0, 1), so with the origin (0, 0, 40) the view point (5, 2,
// 0) lies at (5, 0, 42).
Vec toModel(const kx::kxCadAnnotationView& view, const Vec& p) {
    const Vec& n = view.getNormal();
    const Vec& x = view.getXDirection();
    return view.getOrigin() + x * p[0] + n.Cross(x) * p[1] + n * p[2];
}

// One part with a linear dimension and a datum drawn in the plane y = 0, a perpendicularity tolerance
// to the datum on the face x = 10 and a radius on the face z = 30, both without presentation.
CadAssembly blockWithPmi() {
    CadAssembly assembly;
    assembly.parts.resize(1);
    assembly.parts[0].name = "Block";
    // Two placements of the one part, so that sharing of the annotations can be checked.
    for (double x : {0.0, 100.0}) {
        CadInstance instance;
        instance.translation = {{x, 0, 0}};
        assembly.instances.push_back(instance);
    }
    CadPmi dimension;
    dimension.kind = CadPmi::Dimension;
    dimension.faces = {0, 1};
    dimension.type = XCAFDimTolObjects_DimensionType_Location_LinearDistance;
    dimension.value = 10.0;
    dimension.upper = 0.1;
    // Given as a positive amount; the file and the annotation's name are both expected to show it
    // as -0.2.
    dimension.lower = 0.2;  // below the nominal value
    dimension.name = "DIM1";
    // Nine numbers: a point of the plane, its normal, then its X direction.
    dimension.plane = {{0, 0, 40, 0, -1, 0, 1, 0, 0}};
    dimension.textPoint = {{5, 0, 42}};
    // One entry per line, from its first point to its second: the 10 mm line between x = 0 and x =
    // 10, and a short line up from each end.
    dimension.presentation = {{{0, 0, 40, 10, 0, 40}}, {{0, 0, 40, 0, 0, 45}}, {{10, 0, 40, 10, 0, 45}}};
    CadPmi datum;
    datum.kind = CadPmi::Datum;
    datum.faces = {0};
    datum.name = "A";
    // A different point from the dimension's, but in the same plane y = 0 with the same axes, so
    // both have to end up in one view.
    datum.plane = {{0, 0, 15, 0, -1, 0, 1, 0, 0}};
    datum.textPoint = {{-7, 0, 15}};
    datum.presentation = {{{-5, 0, 15, 0, 0, 15}}};
    CadPmi tolerance;
    tolerance.kind = CadPmi::Tolerance;
    tolerance.faces = {1};
    tolerance.type = XCAFDimTolObjects_GeomToleranceType_Perpendicularity;
    tolerance.typeOfValue = XCAFDimTolObjects_GeomToleranceTypeValue_Diameter;
    tolerance.value = 0.05;
    // Refers to the datum above by its name.
    tolerance.datum = "A";
    CadPmi radius;
    radius.kind = CadPmi::Dimension;
    radius.faces = {5};
    radius.type = XCAFDimTolObjects_DimensionType_Size_Radius;
    radius.value = 5.0;
    radius.upper = 0.05;
    radius.lower = 0.05;
    // The expected values in the test pick these by position, so the order has to stay.
    assembly.pmi = {dimension, datum, tolerance, radius};
    return assembly;
}

// Dimensions, tolerances and datums of an AP242 file become the annotations of the part they are on,
// shared by its instances: one view per annotation plane, the presentations' lines in view
// coordinates, the semantic texts as names (and as texts where nothing is drawn).
TEST_F(CadDrivers, StepPmiBecomesAnnotations) {
    const CadAssembly assembly = blockWithPmi();
    const std::string path = mFolder + "/pmi.step";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, CadFormat::Step, assembly, error)) << error;

    // The file's own bounds of the plus/minus tolerance: TOLERANCE_VALUE(#lower,#upper), each a
    // MEASURE_WITH_UNIT(value,#unit).
    {
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Takes the first tolerance in the file for the dimension's; the radius has bounds of its
        // own further on.
        const size_t tolerance = text.find("TOLERANCE_VALUE(");
        ASSERT_NE(tolerance, std::string::npos);
        const size_t comma = text.find(',', tolerance);
        // 16 is the length of "TOLERANCE_VALUE(", so this cuts out the reference of the lower
        // bound up to the comma, and the next line the upper one up to the bracket.
        const std::string lower = text.substr(tolerance + 16, comma - tolerance - 16);
        const std::string upper = text.substr(comma + 1, text.find(')', comma) - comma - 1);
        // Finds the entity with this reference and reads the number that opens its arguments; stod
        // stops at the comma after it. A missing entity gives 0, which also fails the comparisons
        // below.
        const auto measure = [&text](const std::string& id) {
            const std::string prefix = id + " = MEASURE_WITH_UNIT(";
            const size_t at = text.find(prefix);
            EXPECT_NE(at, std::string::npos) << id;
            return at == std::string::npos ? 0.0 : std::stod(text.substr(at + prefix.size()));
        };
        EXPECT_DOUBLE_EQ(measure(lower), -0.2);
        EXPECT_DOUBLE_EQ(measure(upper), 0.1);
    }

    kx::LoadMeshOptions options;
    std::list<std::string> messages;
    kx::kxPointer<kx::kxNode> root = load(path, messages, options);
    ASSERT_TRUE(root) << (messages.empty() ? "" : messages.front());
    std::vector<const kx::kxNode*> instances = instancesOf(*root, true);
    ASSERT_EQ(instances.size(), 2u);
    // Annotations have to be asked for: the default options must leave them out.
    EXPECT_EQ(instances[0]->getMetadata<kx::kxCadAnnotationMetadata>(), nullptr);  // not asked for

    options.loadAnnotations = true;
    root = load(path, messages, options);
    ASSERT_TRUE(root) << (messages.empty() ? "" : messages.front());
    // Fetched again, because the earlier pointers belong to the scene that root held before the
    // second load.
    instances = instancesOf(*root, true);
    ASSERT_EQ(instances.size(), 2u);
    const kx::kxCadAnnotationMetadata* metadata = instances[0]->getMetadata<kx::kxCadAnnotationMetadata>();
    ASSERT_NE(metadata, nullptr);
    // One metadata object for both instances, attached to the part's nodes and not to the root.
    EXPECT_EQ(instances[1]->getMetadata<kx::kxCadAnnotationMetadata>(), metadata);
    EXPECT_EQ(root->getMetadata<kx::kxCadAnnotationMetadata>(), nullptr);

    struct Expected {
        std::string name;
        const CadPmi* pmi;
        Vec at;  // without presentation: the middle of its face, where view and text are
    };
    // Unequal bounds are written one after the other, equal ones with a plus-minus sign. The
    // tolerance's name is the perpendicularity sign, the diameter sign with the value, then the
    // datum. The points are face centres of the 10 x 20 x 30 block.
    const Expected expected[] = {{"10 +0.1/-0.2", &assembly.pmi[0], Vec()},
                                 {"A", &assembly.pmi[1], Vec()},
                                 {"\u22a5 \u23000.05 | A", &assembly.pmi[2], Vec(10, 10, 15)},
                                 {"R5 \u00b10.05", &assembly.pmi[3], Vec(5, 10, 30)}};
    std::map<std::string, std::pair<const kx::kxCadAnnotationView*, const kx::kxCadAnnotation*>> found;
    for (const auto& view : metadata->getViews()) {
        for (const auto& annotation : view->getAnnotations()) {
            found[annotation->GetName()] = {view.get(), annotation.get()};
        }
    }
    std::string names;
    size_t count = 0;
    for (const auto& entry : found) names += "'" + entry.first + "' ";
    // The map would merge two annotations of the same name, so they are also counted view by view;
    // both numbers must be 4.
    for (const auto& view : metadata->getViews()) count += view->getAnnotations().size();
    ASSERT_EQ(found.size(), 4u) << names;
    EXPECT_EQ(count, 4u) << names;
    ASSERT_EQ(metadata->getViews().size(), 3u);  // the plane y = 0, the faces' planes z = 15, z = 30
    for (const Expected& e : expected) {
        ASSERT_EQ(found.count(e.name), 1u) << e.name << " among " << names;
        const kx::kxCadAnnotationView& view = *found[e.name].first;
        const kx::kxCadAnnotation& annotation = *found[e.name].second;
        const CadPmi& pmi = *e.pmi;
        const bool drawn = !pmi.presentation.empty();
        for (int k = 0; k < 3; ++k) {
            // Without a presentation the view is expected to lie parallel to the xy plane: normal
            // (0, 0, 1) and X direction (1, 0, 0), which the comparisons with k spell out as 0 or
            // 1.
            EXPECT_NEAR(view.getNormal()[k], drawn ? pmi.plane[size_t(3 + k)] : k == 2, 1e-6) << e.name;
            EXPECT_NEAR(view.getXDirection()[k], drawn ? pmi.plane[size_t(6 + k)] : k == 0, 1e-6) << e.name;
        }
        // Coplanar with the plane put in, or at the middle of the face.
        const Vec offset =
            view.getOrigin() -
            (drawn ? Vec(float(pmi.plane[0]), float(pmi.plane[1]), float(pmi.plane[2])) : e.at);
        // The view's origin may be anywhere in the plane. If the shared view sits at (0, 0, 40),
        // the datum's offset is (0, 0, 25), which has no part along the normal (0, -1, 0).
        EXPECT_NEAR(offset.Dot(view.getNormal()), 0.0f, 1e-3f) << e.name;
        std::vector<std::array<double, 6>> segments;
        for (const kx::kxCadAnnotation::LineSegment& segment : annotation.getLineSegments()) {
            const Vec a = toModel(view, segment.start), b = toModel(view, segment.end);
            segments.push_back({{a[0], a[1], a[2], b[0], b[1], b[2]}});
        }
        segments = sortedSegments(segments);
        const std::vector<std::array<double, 6>> put = sortedSegments(pmi.presentation);
        // For the tolerance and the radius put is empty, so this also requires that no lines were
        // made up for them.
        ASSERT_EQ(segments.size(), put.size()) << e.name;
        for (size_t i = 0; i < put.size(); ++i) {
            for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(segments[i][k], put[i][k], 1e-3) << e.name << " " << i;
        }
        if (!put.empty()) {
            EXPECT_FALSE(annotation.getContent()) << e.name;  // the presentation carries the lettering
            continue;
        }
        // Nothing drawn: the text at the text point (SVG y down).
        const auto* group = dynamic_cast<const kx::svg::Group*>(annotation.getContent().get());
        ASSERT_NE(group, nullptr) << e.name;
        ASSERT_EQ(group->getChildren().size(), 1u) << e.name;
        const auto* label = dynamic_cast<const kx::svg::Text*>(group->getChildren()[0].get());
        ASSERT_NE(label, nullptr) << e.name;
        EXPECT_EQ(label->text, e.name);
        // Entries (0, 2) and (1, 2) of the transform are its translation. SVG counts y downwards
        // and the view upwards, hence the minus before the point is taken to model space.
        const Vec at = toModel(view, Vec(group->getTransform()(0, 2), -group->getTransform()(1, 2), 0.0f));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], e.at[k], 1e-3) << e.name;
    }
    // The dimension and the datum share the plane y = 0; its view's variant form, as the annotation
    // document carries it, has both.
    EXPECT_EQ(found["A"].first, found["10 +0.1/-0.2"].first);
    kx::kxVariant::kxVariantMapImpl variant;
    ASSERT_TRUE(found["A"].first->saveToVariantMap(variant));
    ASSERT_EQ(variant.at("annotations").toList()->size(), 2u);
    // The dimension comes before the datum, the order in which they were written, and brings its
    // three lines along.
    EXPECT_EQ((*variant.at("annotations").toList())[0].toMap()->at("name").toString(), "10 +0.1/-0.2");
    EXPECT_EQ((*variant.at("annotations").toList())[0].toMap()->at("segments").toList()->size(), 3u);
    // A text without presentation goes into the variant form as SVG.
    std::string written;
    ASSERT_TRUE(found["R5 \u00b10.05"].first->saveToVariantMap(variant, &written)) << written;
    // The radius is alone in its view: four annotations in three views, two of them in the plane y
    // = 0, so index 0 is the right one.
    const std::string svg = (*variant.at("annotations").toList())[0].toMap()->at("svg").toString();
    EXPECT_NE(svg.find("R5 \u00b10.05"), std::string::npos) << svg;
}

}  // namespace
