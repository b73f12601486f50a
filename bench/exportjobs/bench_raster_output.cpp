// The raster export job's outputs on a generated build (the scaled fixture project of kxScaledBuild.h:
// 400 source models at 1 M triangles, 8,000 at 20 M, one instance each, laid out flat; its geometry
// served by the directory double over HTTP as a job fetches it), seen from above, against a peer
// doing the same work with the libraries alone. Both paths run in one process, rounds alternating
// which goes first; medians. Each path's clock holds everything from the GL context to the files:
//
//   job   the headless context, the kernel set up as the solver sets it (shader catalogs, geometric
//         database, static low-definition model, visiblers, the job's loading threads), then the
//         demo job's two outputs: 640 x 480 at supersampling 2 with identifiers (colour and
//         identifier PNGs) and 640 x 480 as JPEG (quality 80), each shot through the raster solver's
//         path (renderRasterOutput) and written by the image drivers; a fresh geometry cache per round.
//   peer  an EGL context with no surface (the same headless context), one program, a 1280 x 960 and a
//         640 x 480 target; the geometric database read, every source model's file read and decoded
//         from the pool's folder and uploaded into its own vertex and index buffers, each instance
//         drawn with its placement and geometry id; the colour and identifiers read back (the colour
//         boxed down 2 x 2), then the 640 x 480 draw read back; PNGs written by libpng and the JPEG
//         by libjpeg directly.
//
// The identifier images of the two are compared pixel by pixel. Targets: job / peer <= 1.5 at 1 M
// triangles, <= 1.2 at 20 M; at least 90 % of the identifier pixels agreeing (at 20 M most objects are a
// few pixels wide: their borders, where the two may pick another sample, are a large share).
#include "bench_raster_output.h"

#include <GL/glew.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KernelSession.h"
#include "jobrenderer/solvers/OpenGLCommonImplementation.h"
#include "jobrenderer/solvers/RasterCamera.h"
#include "jobrenderer/solvers/TaskwellSolverRasterExport.h"
#include "kxBenchTargets.h"
#include "kxScaledBuild.h"
#include "kxSceneGraph/kxImageOptions.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxSystem.h"
#include "kxTestPeer.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The size of both outputs. The first is drawn at twice this in each direction, 1280 x 960, and
// brought down to 640 x 480; runPeer, boxDown and agreeing take their sizes from these constants.
constexpr int kWidth = 640, kHeight = 480, kSupersampling = 2;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Value of a name=value argument, or the fallback when no argument has that form. The comparison
// covers the name and its equals sign, so for --rounds=5 the first 9 characters must match and "5"
// is returned. The first match wins, a bare --rounds is passed over, and "--rounds=" yields an
// empty string, not the fallback.
std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string text = argv[i];
        if (text.compare(0, name.size() + 1, name + "=") == 0) return text.substr(name.size() + 1);
    }
    return fallback;
}

// Looks down z at the middle of the build's boxes, the whole layout in a 40-degree 4:3 view; near and
// far hold every box.
struct View {
    tq::solvers::CameraDefinition definition;
    // Read by runPeer alone: jobOutput passes the job the camera definition without these
    // distances. viewFromAbove replaces both defaults.
    float nearDistance = 1.0f, farDistance = 10.0f;
};

View viewFromAbove(const zq::zqGeometricDbCache& db) {
    float lo[3], hi[3];
    db.getGeometryBounds(lo, hi);
    // Half of the 40-degree vertical angle: tan 20 degrees is about 0.364, the half height of the
    // view at distance 1.
    const float aspect = float(kWidth) / float(kHeight), tangent = std::tan(20.0f * float(M_PI) / 180.0f);
    // The larger of the height and the width brought to height by the aspect decides the fit, with
    // 2 % to spare. Boxes spanning 80 x 60 give max(60, 80 / 1.333) = 60, so half is 30.6 and the
    // distance 30.6 / 0.364, about 84.
    const float half = 0.5f * std::max(hi[1] - lo[1], (hi[0] - lo[0]) / aspect) * 1.02f;
    const float distance = half / tangent;
    View view;
    tq::solvers::CameraDefinition& camera = view.definition;
    // The distance is measured from the top of the boxes, where perspective makes things largest;
    // whatever lies lower appears smaller and so stays within the view as well.
    camera.location = Wm4::Vector3<float>((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, hi[2] + distance);
    camera.dVector = Wm4::Vector3<float>(0, 0, -1);
    camera.uVector = Wm4::Vector3<float>(0, 1, 0);
    // Down (0, 0, -1) crossed with up (0, 1, 0) gives right as (1, 0, 0), so x grows to the right
    // in the picture and the layout is not mirrored.
    camera.rVector = camera.dVector.Cross(camera.uVector);
    camera.uMin = -tangent;
    camera.uMax = tangent;
    camera.rMin = -tangent * aspect;
    camera.rMax = tangent * aspect;
    // The top of the boxes lies at distance and their bottom at distance plus their depth. Half a
    // distance is left free on either side, so with a distance of 84 and boxes 10 deep the range
    // is 42 to 136.
    view.nearDistance = distance * 0.5f;
    view.farDistance = distance + (hi[2] - lo[2]) + distance * 0.5f;
    return view;
}

// ---- the job ----

tq::solvers::RasterOutputParameters jobOutput(const View& view, bool first) {
    tq::solvers::RasterOutputParameters output;
    output.width = kWidth;
    output.height = kHeight;
    output.camera = view.definition;
    // White, as runPeer clears its colour attachment, so both paths compress pictures with the
    // same background.
    output.backgroundColor = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    if (first) {
        output.supersampling = kSupersampling;
        output.includeIdBuffer = true;
        output.format = "png";
        output.idImageFormat = "png";
    } else {
        output.format = "jpeg";
    }
    return output;
}

// Writes the image through the scene graph's image drivers, the format string choosing the driver.
// The manager instance has to exist, so this works between initializeKxSceneGraph and
// terminateKxSceneGraph; without an instance, or when the file can't be opened, it returns false.
bool saveThroughDrivers(const kx::kxImage& image, const std::string& path, const std::string& format,
                        int32_t quality) {
    if (kx::kxIoManager::msInstance == nullptr) return false;
    kx::kxIoDeviceFileStream device;
    if (!device.open(path, kx::kxIoDevice::Write, true)) return false;
    kx::SaveImageOptions options;
    options.quality = quality;
    return kx::kxIoManager::msInstance->imageIOManager.saveImage(image, device, format, nullptr, options);
}

// Split of one job run. shotSeconds holds the PNG shot and then the JPEG shot, while writeSeconds
// adds up the files of both. runJob resets it on entry, so the figures printed at the end are
// those of the last round.
struct JobSteps {
    double openSeconds = 0, shotSeconds[2] = {0, 0}, writeSeconds = 0;
};

// Runs the whole job once in a context of its own and stops at the first step that fails. The
// kernel session lives in an inner block, so it is destroyed while the GL context still exists.
// ids receives the identifier image of the first shot, which rasterBench later hands to agreeing.
bool runJob(const kxtest::ScaledBuild& build, const std::string& directoryUrl, const std::string& work,
            const View& view, uint32_t cpus, uint64_t memoryMB, kx::kxPointer<kx::kxImage>& ids,
            JobSteps& steps) {
    steps = JobSteps();
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(0, false);
    if (!context.initialize(16, 16, false)) return false;
    bool done = false;
    {
        Clock::time_point start = Clock::now();
        std::string error;
        kx::kxVariant::kxVariantMapImpl properties;
        tqsample::KernelSession session;
        if (!tqsample::readBuildProperties(build.jobCache + "/confandstaticinfo.json", "buildproperties",
                                           properties, error)) {
            std::fprintf(stderr, "job: %s\n", error.c_str());
            return false;
        }
        // Replaces whatever project id the properties file carried with the one of the generated
        // build, before the session is opened with them.
        properties["projectid"] = kx::kxVariant(buildtest::kProject);
        // The cache folder lies inside this run's work folder, which rasterBench makes anew for
        // each run and removes afterwards, so no geometry fetched in one round shortens the next.
        if (!session.open(directoryUrl, properties, build.jobCache, "", work + "/cache", error)) {
            std::fprintf(stderr, "job: %s\n", error.c_str());
            return false;
        }
        session.kernel->getResourceController()->setLoadingThreadCount(
            int(tq::solvers::OpenGLCommonImplementation::LoadingThreadCount(cpus)));
        steps.openSeconds = secondsSince(start);
        zq::ScreenshotStateBuffer states;
        // One entry more than the highest geometry id, so that the ids from 0 up to that one all
        // have a place: a highest id of 400 needs 401 entries.
        states.resize(session.db.getMaxGeometryId() + 1);
        tq::solvers::RasterShotResources resources;
        resources.swapFolder = work;
        resources.maxMemoryMB = memoryMB;
        resources.retainedBytes = uint64_t(1) << 23;  // two outputs
        done = true;
        // k = 0 is the PNG shot with identifiers, k = 1 the JPEG shot. Both use the same session
        // and the same state buffer, so the second starts from what the first has already loaded.
        // A failed shot or save ends the loop.
        for (int k = 0; k < 2 && done; ++k) {
            const tq::solvers::RasterOutputParameters output = jobOutput(view, k == 0);
            tqsample::SilentProgress progress;
            kx::kxPointer<kx::kxImage> color, shotIds;
            start = Clock::now();
            done = tq::solvers::renderRasterOutput(*session.kernel, output, resources, progress, color,
                                                   shotIds, &states);
            steps.shotSeconds[k] = secondsSince(start);
            start = Clock::now();
            if (done && k == 0) {
                // The colour and identifier files are both part of the measured write time. PNG is
                // lossless, so the ids in the file are those of the image.
                done = saveThroughDrivers(*color, work + "/job.png", "png", output.formatQuality) &&
                       saveThroughDrivers(*shotIds, work + "/job_ids.png", "png", 100);
                ids = shotIds;
            } else if (done) {
                done = saveThroughDrivers(*color, work + "/job.jpg", "jpeg", output.formatQuality);
            }
            steps.writeSeconds += secondsSince(start);
        }
        // Resources are given up while the context they were made in is still there; it is
        // released after this block.
        session.kernel->releaseResources();
    }
    context.release();
    return done;
}

// ---- the peer ----

const char* kVertexShader = R"(#version 330
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
uniform mat4 ViewMatrix;
uniform mat4 ProjMatrix;
uniform mat4 Placement;
out vec3 viewNormal;
void main() {
    vec4 view = ViewMatrix * (Placement * vec4(position, 1.0));
    viewNormal = mat3(ViewMatrix) * (mat3(Placement) * normal);
    gl_Position = ProjMatrix * view;
}
)";

// Packs the geometry id into the red, green and blue bytes, lowest byte first: 70000 = 1 x 65536 +
// 17 x 256 + 112 becomes (112, 17, 1). Dividing by 255 makes the RGBA8 attachment store just these
// bytes. The order has to match the job's identifier image, since agreeing compares bytes. The two
// output locations correspond to the two attachments of Target.
const char* kFragmentShader = R"(#version 330
in vec3 viewNormal;
uniform int GeometryId;
layout(location = 0) out vec4 color;
layout(location = 1) out vec4 identifier;
void main() {
    float light = 0.25 + 0.75 * abs(normalize(viewNormal).z);
    color = vec4(vec3(0.8) * light, 1.0);
    identifier = vec4(float(GeometryId & 255), float((GeometryId >> 8) & 255), float((GeometryId >> 16) & 255),
                      255.0) / 255.0;
}
)";

GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    // A null length array tells GL that the source ends at its null character.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "peer: shader: %s\n", log);
    }
    return shader;
}

// Off-screen framebuffer with a colour texture, an identifier texture and a depth buffer. make
// leaves it bound, and both methods need the context to be current; the owner calls release, as
// there is no destructor.
struct Target {
    GLuint framebuffer = 0, textures[2] = {0, 0}, depth = 0;
    void make(int width, int height) {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenTextures(2, textures);
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            // Storage alone, without pixels or filter settings: the textures are drawn into and
            // read back but not sampled. Eight plain bits per channel keep the identifier bytes
            // exact.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures[i], 0);
        }
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // A new framebuffer draws to its first colour attachment alone; without this call the
        // identifiers would be discarded. The setting belongs to the framebuffer, so making the
        // second target does not disturb the first.
        glDrawBuffers(2, buffers);
    }
    void release() {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(2, textures);
        glDeleteRenderbuffers(1, &depth);
    }
};

// GL objects of one uploaded mesh. count is the number of indices, not of triangles, and type has
// to match the width of the index data for glDrawElements. runPeer deletes the objects at its end.
struct Mesh {
    GLuint array = 0, vertices = 0, indices = 0;
    GLsizei count = 0;
    GLenum type = GL_UNSIGNED_INT;
};

// Walks the tree depth first and gathers its triangle meshes; objects that are neither meshes nor
// nodes are passed over. The pointers are borrowed from the tree, so the root must be held for as
// long as the list is used.
void collectMeshes(const kx::kxSpatial* spatial, std::vector<const kx::kxTriMesh*>& meshes) {
    if (const auto* mesh = kx::DynamicCast<const kx::kxTriMesh>(spatial)) {
        meshes.push_back(mesh);
    } else if (const auto* node = kx::DynamicCast<const kx::kxNode>(spatial)) {
        for (int i = 0; i < node->GetQuantity(); ++i) collectMeshes(node->GetChild(i), meshes);
    }
}

// The source model's file read and decoded, each mesh uploaded.
bool uploadModel(const std::string& path, std::vector<Mesh>& meshes) {
    // Holds the decoded tree until the function returns, because the meshes found below point into
    // it.
    kx::kxPointer<kx::kxNode> node;
    std::string error;
    {
        kx::kxIoDeviceFileStream file;
        if (!file.open(path, kx::kxIoDevice::Read, false) ||
            !zq::GeometryDriverHelper::loadData(file, node, nullptr, true, &error)) {
            std::fprintf(stderr, "peer: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
    }
    std::vector<const kx::kxTriMesh*> found;
    collectMeshes(node.get(), found);
    for (const kx::kxTriMesh* triMesh : found) {
        const kx::kxVertexBuffer* vb = triMesh->VBuffer.get();
        const kx::kxIndexBuffer* ib = triMesh->IBuffer.get();
        // A mesh without vertices or indices has nothing to draw; skipping it here means no GL
        // objects are made for it.
        if (vb == nullptr || ib == nullptr || ib->GetIndexQuantity() == 0) continue;
        const kx::kxAttributes& layout = vb->GetAttributes();
        Mesh mesh;
        glGenVertexArrays(1, &mesh.array);
        glBindVertexArray(mesh.array);
        glGenBuffers(1, &mesh.vertices);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices);
        // The vertex data goes up as it is, with its attributes interleaved; the stride and the
        // offsets below pick position and normal out of each vertex.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vb->GetDataSize()), vb->GetData(), GL_STATIC_DRAW);
        const GLsizei stride = GLsizei(layout.GetVertexSize());
        // 0 and 1 are the locations the vertex shader declares for position and normal.
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(uintptr_t(layout.GetPositionOffset())));
        // A negative offset stands for a layout without normals, so attribute 1 is then left
        // disabled.
        if (layout.GetNormalOffset() >= 0) {
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(uintptr_t(layout.GetNormalOffset())));
        }
        glGenBuffers(1, &mesh.indices);
        // The index buffer binding is stored in the vertex array object. It must therefore be
        // bound while mesh.array is, and drawing later needs just the vertex array.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ib->GetDataSize()), ib->GetRawData(),
                     GL_STATIC_DRAW);
        mesh.count = GLsizei(ib->GetIndexQuantity());
        mesh.type = ib->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        // Unbound before the next mesh, so that later index buffer bindings do not change this
        // vertex array.
        glBindVertexArray(0);
        meshes.push_back(mesh);
    }
    return true;
}

// Writes tightly packed top-down RGB, width x height x 3 bytes, and returns true when libpng got
// to the end and the file closed without an error.
bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool done = false;
    // With no error handlers given, libpng reports a fatal error by jumping back to this setjmp,
    // which then returns a non-zero value. The block is skipped, done stays false and the clean-up
    // below still runs.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) png_write_row(png, &rgb[size_t(y) * size_t(width) * 3]);
        png_write_end(png, nullptr);
        done = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first in the expression so that the file is closed after a failure too. Its
    // result counts because buffered data may reach the disk only now, for example when the disk
    // is full.
    return std::fclose(file) == 0 && done;
}

bool writeJpeg(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before this call; the quality
    // comes after it, or the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[size_t(cinfo.next_scanline) * size_t(width) * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

// Attachment of the bound framebuffer read back as top-down RGBA.
std::vector<unsigned char> readBack(GLenum attachment, int width, int height) {
    std::vector<unsigned char> rgba(size_t(width) * size_t(height) * 4);
    glReadBuffer(attachment);
    // Rows are packed without padding. RGBA rows are multiples of four bytes anyway, 2560 for 640
    // pixels, but the flip below relies on this exact row length.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The call returns once the pixels are there, so the drawing has finished too and its time
    // falls within drawSeconds.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> flipped(rgba.size());
    const size_t row = size_t(width) * 4;
    // GL delivers the bottom row first, while the image files and the job's identifier image are
    // compared from the top: row 0 goes to height - 1.
    for (int y = 0; y < height; ++y)
        std::memcpy(&flipped[size_t(height - 1 - y) * row], &rgba[size_t(y) * row], row);
    return flipped;
}

// RGB of the top-down RGBA image, boxed down by factor.
std::vector<unsigned char> boxDown(const std::vector<unsigned char>& rgba, int width, int height,
                                   int factor) {
    // Averages each block and drops alpha. The division truncates: 10, 11, 11 and 11 add up to 43
    // and give 10. With factor 1 this just turns RGBA into RGB, as runPeer uses it for the JPEG.
    // Width and height should be multiples of factor, since leftover rows and columns are ignored.
    const int w = width / factor, h = height / factor;
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum +=
                            rgba[(size_t(y * factor + dy) * size_t(width) + size_t(x * factor + dx)) * 4 + c];
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + c] =
                    (unsigned char)(sum / unsigned(factor * factor));
            }
        }
    }
    return rgb;
}

// RGB of one sample (the first) of each factor x factor block.
std::vector<unsigned char> pickDown(const std::vector<unsigned char>& rgba, int width, int height,
                                    int factor) {
    // Identifiers must not be averaged: a block with ids 2 and 4 would turn into 3, the id of
    // another object. Taking a single sample keeps an id that was really drawn.
    const int w = width / factor, h = height / factor;
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + c] =
                    rgba[(size_t(y * factor) * size_t(width) + size_t(x * factor)) * 4 + c];
    return rgb;
}

// Split of one peer run. drawSeconds includes the read-backs and the reduction to output size;
// triangles counts a single pass, as it starts from zero for each target.
struct PeerSteps {
    double loadSeconds = 0, drawSeconds = 0, writeSeconds = 0;
    uint64_t triangles = 0;
};

// Does the job's work with plain GL and the image libraries: load and upload all models, draw both
// targets, then write the three files. ids receives the reduced identifier image as RGB. All GL
// objects are made and deleted between initialising and releasing the context.
bool runPeer(const kxtest::ScaledBuild& build, const std::string& work, const View& view,
             std::vector<unsigned char>& ids, PeerSteps& steps) {
    tq::solvers::HeadlessGLContext context;
    context.setContextOptions(0, false);
    if (!context.initialize(16, 16, false)) return false;
    Clock::time_point start = Clock::now();
    bool done = true;
    {
        zq::zqGeometricDbCache db;
        if (!db.loadGeometricDbCache(build.jobCache)) {
            std::fprintf(stderr, "peer: %s\n", db.getLastError().c_str());
            return false;
        }
        const GLuint program = glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader),
                     fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // Deleting an attached shader just marks it; it goes away together with the program.
        glDeleteShader(vs);
        glDeleteShader(fs);
        const int bigWidth = kWidth * kSupersampling, bigHeight = kHeight * kSupersampling;
        Target big, small;
        big.make(bigWidth, bigHeight);
        small.make(kWidth, kHeight);
        // Every source model with instances, read from the pool and uploaded.
        struct Model {
            std::vector<Mesh> meshes;
            std::vector<uint32_t> instances;
        };
        std::vector<Model> models;
        const auto keys = db.getSourceModelInfoCache();
        for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext() && done; ++it) {
            const kx::kxByteArrayLowFootprint* key = keys->getSourceModelId(it.getSourceModelBuildId());
            // A model whose key is not in the table can't be located in the pool, so its instances
            // are left out.
            if (key == nullptr) continue;
            // The pool keeps each source model under its key in URL-safe base 64.
            Model model;
            model.instances = it.getInstances();
            done = uploadModel(
                build.doublePool + "/" +
                    kx::base64Encode(key->constRawData(), key->size(), kx::Base64CharSet::UrlSafeUnpadded) +
                    "/sourcemodeldata.bin",
                model.meshes);
            // Stored after a failed upload as well, so that the clean-up at the end deletes the
            // meshes that did get uploaded. The failure itself ends the loop through done.
            models.push_back(std::move(model));
        }
        // Waits until GL has carried out the uploads, so that their cost counts as loading and not
        // as drawing.
        glFinish();
        steps.loadSeconds = secondsSince(start);
        start = Clock::now();
        kx::kxCamera camera;
        tq::solvers::buildCamera(view.definition, camera);
        float frustum[6];
        camera.GetFrustum(frustum);
        // Moving the near plane changes the extents measured on it in proportion, which keeps the
        // viewing angles. With a near plane at 1 and sides at 0.364, moving it to 50 puts the
        // sides at 18.2.
        const float scale = view.nearDistance / frustum[4];
        const float fitted[6] = {frustum[0] * scale, frustum[1] * scale, frustum[2] * scale,
                                 frustum[3] * scale, view.nearDistance,  view.farDistance};
        camera.setFrustum(fitted, true);
        // glUniform calls act on the program in use, so this comes before them. The matrices are
        // read after setFrustum so that the projection has the fitted planes.
        glUseProgram(program);
        glUniformMatrix4fv(glGetUniformLocation(program, "ViewMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getViewMatrix()));
        glUniformMatrix4fv(glGetUniformLocation(program, "ProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getProjectionMatrix()));
        const GLint placement = glGetUniformLocation(program, "Placement");
        const GLint geometryId = glGetUniformLocation(program, "GeometryId");
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        std::vector<unsigned char> bigColor, bigIds, smallColor;
        for (Target* target : {&big, &small}) {
            const int width = target == &big ? bigWidth : kWidth,
                      height = target == &big ? bigHeight : kHeight;
            glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
            glViewport(0, 0, width, height);
            const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
            // Each attachment needs its own clear value, which a single glClear of the colour
            // can't give: white behind the objects, and identifier 0 where nothing is drawn.
            glClearBufferfv(GL_COLOR, 0, white);
            glClearBufferfv(GL_COLOR, 1, none);
            glClear(GL_DEPTH_BUFFER_BIT);
            steps.triangles = 0;
            for (const Model& model : models) {
                for (uint32_t id : model.instances) {
                    const float* x = db.getGeometryTransformation(id);
                    // An instance without a transformation has no place in the scene and is not
                    // drawn or counted.
                    if (x == nullptr) continue;
                    // Translation, then the 3 x 3 matrix row by row; GL takes columns.
                    const float matrix[16] = {x[3], x[6], x[9],  0, x[4], x[7], x[10], 0,
                                              x[5], x[8], x[11], 0, x[0], x[1], x[2],  1};
                    glUniformMatrix4fv(placement, 1, GL_FALSE, matrix);
                    glUniform1i(geometryId, GLint(id));
                    for (const Mesh& mesh : model.meshes) {
                        glBindVertexArray(mesh.array);
                        glDrawElements(GL_TRIANGLES, mesh.count, mesh.type, nullptr);
                        steps.triangles += uint64_t(mesh.count / 3);
                    }
                }
            }
            glBindVertexArray(0);
            if (target == &big) {
                // Read while this target's framebuffer is still bound, since readBack takes
                // whichever is bound. From the small target just the colour is needed, for the
                // JPEG.
                bigColor = readBack(GL_COLOR_ATTACHMENT0, width, height);
                bigIds = readBack(GL_COLOR_ATTACHMENT1, width, height);
            } else {
                smallColor = readBack(GL_COLOR_ATTACHMENT0, width, height);
            }
        }
        const std::vector<unsigned char> color = boxDown(bigColor, bigWidth, bigHeight, kSupersampling);
        ids = pickDown(bigIds, bigWidth, bigHeight, kSupersampling);
        const std::vector<unsigned char> jpegColor = boxDown(smallColor, kWidth, kHeight, 1);
        steps.drawSeconds = secondsSince(start);
        start = Clock::now();
        // An earlier loading failure keeps the files from being written, and the first file that
        // fails stops the rest.
        done = done && writePng(work + "/peer.png", kWidth, kHeight, color) &&
               writePng(work + "/peer_ids.png", kWidth, kHeight, ids) &&
               writeJpeg(work + "/peer.jpg", kWidth, kHeight, jpegColor);
        steps.writeSeconds = secondsSince(start);
        // The names have to be deleted before context.release below, while the context they belong
        // to is current.
        for (Model& model : models) {
            for (Mesh& mesh : model.meshes) {
                glDeleteVertexArrays(1, &mesh.array);
                glDeleteBuffers(1, &mesh.vertices);
                glDeleteBuffers(1, &mesh.indices);
            }
        }
        big.release();
        small.release();
        glDeleteProgram(program);
    }
    context.release();
    return done;
}

// Pixels whose identifiers agree, of the job's image against the peer's RGB bytes.
double agreeing(const kx::kxImage& job, const std::vector<unsigned char>& peer) {
    // Images of another size count as no agreement at all, which misses the target, and the loops
    // below never read outside them.
    if (job.GetWidth() != kWidth || job.GetHeight() != kHeight || peer.size() != size_t(kWidth) * kHeight * 3)
        return 0.0;
    uint64_t same = 0;
    for (int y = 0; y < kHeight; ++y) {
        const unsigned char* row = job.GetRow(uint64_t(y));
        const unsigned char* other = &peer[size_t(y) * kWidth * 3];
        // x counts bytes, three to a pixel, and a pixel agrees when all three match. Of 307,200
        // pixels, 276,480 have to agree to reach 0.9.
        for (int x = 0; x < kWidth * 3; x += 3)
            same += row[x] == other[x] && row[x + 1] == other[x + 1] && row[x + 2] == other[x + 2] ? 1 : 0;
    }
    return double(same) / double(kWidth * kHeight);
}

}  // namespace

// Prepares the build and the directory double once, runs the rounds, then prints the medians and
// checks the targets. Returns kExitUsage for another triangle count and kExitFailed when the
// build, the double or a path fails.
int rasterBench(int argc, char** argv) {
    const uint64_t triangles = std::stoull(argument(argc, argv, "--triangles", "1000000"));
    if (triangles != 1000000 && triangles != 20000000) {
        std::fprintf(stderr, "raster export: --triangles takes 1000000 or 20000000\n");
        return kxbench::kExitUsage;
    }
    const bool large = triangles == 20000000;
    // atoi gives 0 for text that is not a number, and the lower bound turns that and negative
    // values into one round.
    const int rounds = std::max(1, std::atoi(argument(argc, argv, "--rounds", "3").c_str()));
    // Sets both the job's loading threads and, through the environment below, the rasteriser's
    // threads. The variable has to be set before the first context is created.
    const uint32_t cpus = uint32_t(std::max(1, std::atoi(argument(argc, argv, "--cpus", "4").c_str())));
    const uint64_t memoryMB = std::stoull(argument(argc, argv, "--memory", "2048"));
    // The job's CPUs for the software rasteriser, in both paths.
    ::setenv("LP_NUM_THREADS", std::to_string(cpus).c_str(), 1);
    buildtest::ScaledProject shape;
    // Both sizes come to 2,500 triangles per model on average: 1,000,000 / 400 and 20,000,000 /
    // 8,000. The large build thus differs in the number of models and not in their size.
    shape.models = large ? 8000 : 400;
    shape.triangles = triangles;
    shape.copies = 1;
    shape.groupColumns = 5;
    std::string buildRoot = argument(argc, argv, "--build", "");
    // Each size has a folder of its own, so switching between them does not overwrite a build that
    // could be reused.
    if (buildRoot.empty()) buildRoot = kxtest::scaledBuildFolder(large ? "raster20m" : "raster1m");
    std::filesystem::create_directories(buildRoot);
    kxtest::ScaledBuild build;
    std::string error;
    if (!kxtest::makeScaledBuild(shape, 100000, buildRoot, build, error)) {
        std::fprintf(stderr, "raster export: %s\n", error.c_str());
        return kxbench::kExitFailed;
    }
    std::printf("generated build: %u source models, %.2f M triangles, %s\n", shape.models,
                double(shape.triangles) / 1e6, build.buildSeconds > 0 ? "built" : "reused");
    std::fflush(stdout);
    // The system comes up before the scene graph and goes down after it. The block between holds
    // the images and sessions, so they are gone by the time the libraries are terminated.
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    kx::initializeKxSceneGraph();
    int status = 0;
    std::vector<double> jobTimes, peerTimes;
    JobSteps jobSteps;
    PeerSteps peerSteps;
    double agreement = 0.0;
    {
        kxtest::TestPeer directory("directory/directory_double.py");
        if (!directory.isRunning()) {
            std::fprintf(stderr, "raster export: the directory double did not start\n");
            return kxbench::kExitFailed;
        }
        const std::string pool = directory.stateDir() + "/geometrypool/" + buildtest::kPool;
        std::filesystem::create_directories(pool);
        // The double serves the generated models through a link instead of a copy, so the job
        // fetches the very files that the peer opens directly.
        std::filesystem::create_directory_symlink(build.doublePool, pool + "/sourcemodels");
        View view;
        {
            // The view is worked out once before any clock starts, and both paths use the same
            // one. Each path loads the database again for itself within its own time.
            zq::zqGeometricDbCache db;
            if (!db.loadGeometricDbCache(build.jobCache)) return kxbench::kExitFailed;
            view = viewFromAbove(db);
        }
        kx::kxPointer<kx::kxImage> jobIds;
        std::vector<unsigned char> peerIds;
        for (int r = 0; r < rounds && status == 0; ++r) {
            for (int order = 0; order < 2 && status == 0; ++order) {
                // Round 0 runs job then peer, round 1 peer then job, so neither path gains
                // steadily from files the other has just brought into the system's cache.
                const bool job = (order + r) % 2 == 0;
                const std::string work =
                    directory.stateDir() + "/round" + std::to_string(r) + (job ? "job" : "peer");
                std::filesystem::create_directories(work);
                // Making the work folder before this and removing it after the time is taken keep
                // both out of the measurement.
                const Clock::time_point start = Clock::now();
                const bool done = job ? runJob(build, directory.baseUrl() + "/directory", work, view, cpus,
                                               memoryMB, jobIds, jobSteps)
                                      : runPeer(build, work, view, peerIds, peerSteps);
                (job ? jobTimes : peerTimes).push_back(secondsSince(start));
                if (!done) {
                    std::fprintf(stderr, "raster export: the %s failed\n", job ? "job" : "peer");
                    status = kxbench::kExitFailed;
                }
                std::filesystem::remove_all(work);
            }
        }
        // Compares the images left by the last round. A job that gave no identifier image counts
        // as 0, which misses the target.
        if (status == 0) agreement = jobIds ? agreeing(*jobIds, peerIds) : 0.0;
    }
    kx::terminateKxSceneGraph();
    kx::terminateKxSystem();
    if (status != 0) return status;
    const double job = kxbench::median(jobTimes), peer = kxbench::median(peerTimes);
    std::printf(
        "640 x 480 at supersampling 2 with identifiers + JPEG, %.2f M triangles drawn by the peer per pass:\n"
        "  job %.3f s (last round: set-up %.3f s, shots %.3f s + %.3f s, files %.3f s)\n"
        "  peer %.3f s (last round: context, database, files read and uploaded %.3f s, draws and read-backs "
        "%.3f s, files %.3f s)\n",
        double(peerSteps.triangles) / 1e6, job, jobSteps.openSeconds, jobSteps.shotSeconds[0],
        jobSteps.shotSeconds[1], jobSteps.writeSeconds, peer, peerSteps.loadSeconds, peerSteps.drawSeconds,
        peerSteps.writeSeconds);
    kxbench::Targets targets;
    targets.atMost(large ? "raster job / bare GL + libpng + libjpeg, 20 M"
                         : "raster job / bare GL + libpng + libjpeg, 1 M",
                   job / std::max(peer, 1e-9), large ? 1.2 : 1.5);
    // Checked beside the time so that a job that is fast because it draws something else does not
    // pass.
    targets.atLeast("identifier pixels agreeing with the peer", agreement, 0.9);
    return targets.exitCode(0);
}

// Goes through the same argument parsing as the command line. Just --rounds is given, so the other
// settings take their defaults: 1,000,000 triangles, 4 CPUs, 2048 MB. args[0] fills the place of
// the program name, which argument skips.
int rasterHalf(int rounds, const std::string&) {
    std::string text = "--rounds=" + std::to_string(rounds);
    char* args[] = {const_cast<char*>("benchExportJobs"), &text[0]};
    return rasterBench(2, args);
}
