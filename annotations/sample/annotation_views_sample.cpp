// kxAnnotationViewsSample <directory state folder> <libpq connection string of a cluster> <output folder>
// Draws every annotation view of the first build the directory double stored: its "data.pg" restored
// into a scratch database of the cluster (dropped again), the "AnnotationGroupsData" rows read, each
// group stream loaded, each view placed on its plane, seen along its normal and drawn by the
// annotation renderer on the headless context (512 x 512) into <output folder>/view_<n>.png (on a white
// page) and its picking identifiers in false colours into view_<n>_ids.png. Prints
// one line per view (name, annotations, identifiers seen, file) and the count. Exits 1 on any failure,
// with its reason.

#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxPNGDriver.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/kxBase64.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "rendering/glcontext/testsupport/FalseColours.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

namespace fs = std::filesystem;
using namespace kx;
using Vec = Wm4::Vector3<float>;

// Viewport, texture read-back and PNG share this side length. A texture of another size would not
// match the 512 * 512 * 4 = 1048576 bytes that texels allocates.
constexpr int kSize = 512;

class IdleEngine : public kxEngineInterface {};

int failWith(const std::string& text) {
    std::fprintf(stderr, "kxAnnotationViewsSample: %s\n", text.c_str());
    return 1;
}

// "\x" hex text of a bytea value as its bytes.
std::string byteaBytes(const std::string& text) {
    std::string bytes;
    // Starts behind the two prefix characters and needs a full pair: "\x4a4b" gives the bytes 0x4a
    // and 0x4b, while an empty text or a bare "\x" gives no bytes.
    for (size_t i = 2; i + 1 < text.size(); i += 2) bytes += char(std::stoul(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// The group streams of the restored build, the database dropped again.
bool readGroupStreams(const std::string& cluster, const std::string& dump, std::vector<std::string>& streams,
                      std::string& error) {
    // The process id keeps apart runs that share a cluster at the same time. Lower-case letters,
    // digits and underscores also let the name stand unquoted in the SQL below.
    const std::string name = "annotviews_" + std::to_string(::getpid());
    pg::kxPgConnection admin;
    if (!admin.open(cluster) || !admin.execute("CREATE DATABASE " + name)) {
        error = admin.getErrorText();
        return false;
    }
    // The name is appended as a keyword=value pair, so cluster has to be in that form and not a
    // URI. libpq lets the last dbname win when cluster already names one.
    const std::string info = cluster + " dbname=" + name;
    const std::string restore =
        "brotli -d -c '" + dump + "' | psql -X -q -v ON_ERROR_STOP=1 \"" + info + "\" > /dev/null 2>&1";
    // The shell reports the status of psql, the last command of the pipe, and ON_ERROR_STOP makes
    // psql end with an error at the first failed statement instead of carrying on.
    bool read = std::system(restore.c_str()) == 0;
    if (!read) error = "Fail to restore " + dump;
    if (read) {
        // The connection lives only inside this block: PostgreSQL refuses to drop a database that
        // still has a session, and the drop below runs on the admin connection.
        pg::kxPgConnection connection;
        std::vector<pg::kxPgConnection::Row> rows;
        read = connection.open(info) &&
               connection.query(R"(SELECT annotationgroupdata FROM "Metadata"."AnnotationGroupsData")"
                                R"( ORDER BY annotationgroupid)",
                                rows);
        if (!read) error = connection.getErrorText();
        for (const pg::kxPgConnection::Row& row : rows) streams.push_back(byteaBytes(row.at(0).value_or("")));
    }
    // Reached after a failed restore or query too, so that the scratch database does not stay
    // behind. The result of the drop leaves the return value alone.
    admin.execute("DROP DATABASE IF EXISTS " + name);
    return read;
}

AnnotationRendererCallbacks pngCallbacks() {
    AnnotationRendererCallbacks callbacks;
    callbacks.loadBytes = [](const char* text, unsigned long length, std::vector<char>& bytes) {
        std::vector<unsigned char> decoded;
        if (base64Decode(text, length, decoded)) bytes.insert(bytes.end(), decoded.begin(), decoded.end());
    };
    callbacks.loadImage = [](const std::string& payload, const std::string& format, void*) {
        std::vector<unsigned char> decoded;
        kxPointer<kxImage> image;
        if (format != "png" || !base64Decode(payload, decoded)) return image;
        kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(decoded.data()), decoded.size());
        if (!kxPNGDriver().loadImage(image, device, "png", nullptr, LoadImageOptions())) image.reset();
        return image;
    };
    return callbacks;
}

// Builds the transformation from plane coordinates to the scene: the matrix columns are the X
// direction, normal x X direction and the normal. With normal (0, 0, 1) and X direction (1, 0, 0)
// the second column is (0, 1, 0). The two directions must be non-zero and perpendicular, or the
// matrix is no rotation.
kxGenericTransformation<float> planeOf(const kxCadAnnotationView& view) {
    Vec x = view.getXDirection(), n = view.getNormal();
    n.Normalize();
    x.Normalize();
    const Vec y = n.Cross(x);
    Wm4::Matrix3<float> rotation;
    for (int row = 0; row < 3; ++row) {
        rotation(row, 0) = x[row];
        rotation(row, 1) = y[row];
        rotation(row, 2) = n[row];
    }
    kxGenericTransformation<float> t;
    t.MakeIdentity();
    t.SetRotate(rotation);
    t.SetTranslate(view.getOrigin());
    return t;
}

std::vector<unsigned char> texels(const TextureReference& texture) {
    std::vector<unsigned char> rgba(size_t(kSize) * kSize * 4);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgba;
}

// Bottom-up RGBA rows into an opaque PNG.
bool writePng(const std::vector<unsigned char>& pixels, const std::string& path) {
    kxImage image(kxImage::IT_RGBA8888, kSize, kSize);
    if (!image.AllocateData()) return false;
    const size_t row = size_t(kSize) * 4;
    for (int y = 0; y < kSize; ++y) {
        // GL's first row is the bottom one and the PNG's first row the top one: y = 0 lands in row
        // 511, y = 511 in row 0.
        unsigned char* target = image.GetData() + size_t(kSize - 1 - y) * row;
        std::memcpy(target, pixels.data() + size_t(y) * row, row);
        for (size_t i = 3; i < row; i += 4) target[i] = 255;
    }
    return kxPNGDriver().saveImage(image, path, nullptr, SaveImageOptions());
}

// One view drawn alone; false with error when nothing could be drawn or written.
bool drawView(const kxPointer<kxCadAnnotationView>& view, const std::string& path, size_t& identifiers,
              std::string& error) {
    // A renderer and an empty scene node of its own for each view keep the annotations of earlier
    // views out of this picture.
    kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), pngCallbacks());
    const kxGenericTransformation<float> plane = planeOf(*view);
    const uint32_t instance = scene.addViewInstance(view, plane, 1);
    const annotation::PreprocessedViewData* data =
        scene.getSlotData(scene.getViewInstanceMap().at(instance)->slot);
    if (data == nullptr || data->boundingVolume.isEmpty()) {
        error = "view \"" + view->GetName() + "\" has nothing to draw";
        return false;
    }
    const Vec low = data->boundingVolume.getMin(), high = data->boundingVolume.getMax();
    // The volume is in plane coordinates, so its middle has to pass through the plane's
    // transformation to become the scene point the camera aims at.
    const Vec centre = plane.ApplyForward((low + high) * 0.5f, true);
    // Half the longer side plus a tenth of that: a volume of 40 x 20 gives 22, so the square
    // picture spans 44 units and leaves 2 free at either end of the width.
    const float half = 0.55f * std::max(high[0] - low[0], high[1] - low[1]);
    Vec normal = view->getNormal(), x = view->getXDirection();
    normal.Normalize();
    x.Normalize();
    kxCamera camera;
    // The camera stands 200 units out along the normal and looks back. Its up vector is the second
    // axis of planeOf, which keeps the view upright. Near 1 and far 400 cover 199 units in front
    // of the centre and 200 behind it.
    camera.setFrame(centre + normal * 200.0f, -normal, normal.Cross(x));
    camera.setOrthographic(half, half, 1.0f, 400.0f);
    IdleEngine engine;
    kxOpenGLPassRenderingContext context(engine);
    context.shaderManager = kxGLRenderer::GetShaderManager();
    context.textureManager = kxGLRenderer::GetTextureManager();
    context.camera = &camera;
    context.viewportSize = context.contextSize = Wm4::Vector2<int>(kSize, kSize);
    context.textureManager->releaseAllDynamicTextures();
    scene.setTextureSources(AnnotationTextureSource("SAMPLE_COLOR"), AnnotationTextureSource("SAMPLE_ID"),
                            AnnotationTextureSource("SAMPLE_DEPTH"));
    bool rendered = false;
    scene.renderAnnotations(&context, rendered);
    const TextureReference color = scene.getContentFbo()->getBoundTexture(0);
    const TextureReference picking = scene.getContentFbo()->getBoundTexture(1);
    if (!rendered || !color.isValid() || !picking.isValid()) {
        error = "view \"" + view->GetName() + "\" was not drawn";
        return false;
    }
    std::set<uint32_t> seen;
    const std::vector<unsigned char> ids = texels(picking);
    for (size_t i = 0; i < ids.size(); i += 4) {
        // Red is the low byte, green the middle one, blue the high one: (44, 1, 0) is 44 + 256 =
        // 300. Alpha is not part of it, and 0 means that no annotation covers the pixel.
        const uint32_t id = uint32_t(ids[i]) | uint32_t(ids[i + 1]) << 8 | uint32_t(ids[i + 2]) << 16;
        if (id != 0) seen.insert(id);
    }
    identifiers = seen.size();
    // The colour picture on a white page (pixels without an identifier), and the identifiers in false
    // colours beside it.
    std::vector<unsigned char> pixels = texels(color), falseColours = ids;
    for (size_t i = 0; i < ids.size(); i += 4) {
        const uint32_t id = uint32_t(ids[i]) | uint32_t(ids[i + 1]) << 8 | uint32_t(ids[i + 2]) << 16;
        if (id == 0) pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
    }
    kxtest::PaintFalseColours(falseColours.data(), falseColours.size() / 4, 4);
    // Cuts the four characters of ".png", so path must end in it: "out/view_3.png" becomes
    // "out/view_3_ids.png".
    const std::string idPath = path.substr(0, path.size() - 4) + "_ids.png";
    if (!writePng(pixels, path) || !writePng(falseColours, idPath)) {
        error = "Fail to write " + path + " or " + idPath;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: kxAnnotationViewsSample <directory state folder> <connection string> <output folder>\n");
        return 2;
    }
    const std::string state = argv[1], cluster = argv[2], output = argv[3];
    std::vector<std::string> builds;
    std::error_code ec;
    // With an error code a missing folder gives an empty list instead of an exception, and the
    // check below reports it.
    for (const auto& entry : fs::directory_iterator(state + "/builds", ec))
        builds.push_back(entry.path().string());
    if (builds.empty()) return failWith("no build in " + state + "/builds");
    // Directory iteration has no fixed order; sorting makes the choice of build repeatable. Names
    // compare as text, so "10" comes before "9".
    std::sort(builds.begin(), builds.end());
    std::vector<std::string> streams;
    std::string error;
    if (!readGroupStreams(cluster, builds.front() + "/staticfiles/data.pg", streams, error))
        return failWith(error);
    std::vector<kxPointer<kxCadAnnotationView>> views;
    for (const std::string& stream : streams) {
        kxIoDeviceByteContainerReadOnly device(stream.data(), stream.size());
        kxPointer<kxNode> node;
        if (!zq::GeometryDriverHelper::loadData(device, node, nullptr, true, &error))
            return failWith("Fail to load an annotation group: " + error);
        // A group without annotation metadata adds no views and is no failure.
        if (const auto* metadata = node->getMetadata<kxCadAnnotationMetadata>()) {
            for (const auto& view : metadata->getViews()) views.push_back(view);
        }
    }
    if (views.empty()) return failWith("the build has no annotation view");
    fs::create_directories(output, ec);

    // Set before the context exists because Mesa reads it when it loads its driver; the final 0
    // keeps a value the caller already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    tq::solvers::HeadlessGLContext glContext;
    glContext.setContextOptions(tq::solvers::GLCV_None, false);
    if (!glContext.initialize(64, 64, false)) return failWith("no headless GL context");
    tq::solvers::pinGLDrivers();
    registerIndexBufferGPURequestBuilders();
    registerVertexBufferGPURequestBuilders();
    registerTextureGPURequestBuilders();
    int status = 0;
    {
        std::unique_ptr<kxGLRenderer> glRenderer(new kxGLRenderer(nullptr));
        kxRendererInterface::SetHardwareRenderer(glRenderer.get());
        glRenderer->initializeHardwareRenderer();
        kxShaderMgr* shaders = kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(KX_RENDERING_SHADER_CATALOG);
        if (!shaders->parseAndAnalyzeCatalogFile(std::string(KX_RENDERING_SHADER_CATALOG) + "catalog.json")) {
            // Recorded in status rather than returned, so that the loop is skipped and the
            // renderer is still finalized below.
            status = failWith("the shader catalog does not build");
        }
        for (size_t i = 0; i < views.size() && status == 0; ++i) {
            const std::string path = output + "/view_" + std::to_string(i) + ".png";
            size_t identifiers = 0;
            if (!drawView(views[i], path, identifiers, error)) {
                status = failWith(error);
                break;
            }
            std::printf("view \"%s\": %zu annotations, %zu identifiers drawn, %s\n",
                        views[i]->GetName().c_str(), views[i]->getAnnotations().size(), identifiers,
                        path.c_str());
        }
        glRenderer->finalizeHardwareRenderer();
        // The global pointer is cleared before the unique_ptr deletes the renderer at the end of
        // the block, so it does not dangle; glContext, declared outside, outlives both.
        kxRendererInterface::SetHardwareRenderer(nullptr);
    }
    if (status == 0) std::printf("annotation views drawn: %zu\n", views.size());
    return status;
}
