// Raster items of annotation views: one decode per distinct image for the whole renderer, uses per
// view and slot, the cache of released images, placement by alignment mode, bad payloads.

#include <gtest/gtest.h>

#include <cstring>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "annotations/testsupport/AnnotationTestScene.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxPNGDriver.h"
#include "kxSystem/kxBase64.h"

namespace {

using namespace kx;
using namespace kx::annotation;
using Vec = Wm4::Vector3<float>;

using Scene = kxtest::AnnotationTestScene;

// The host of the tests: payload bytes as they stand; "WxH" decodes to a W × H image, anything else
// fails; every decode is counted.
struct Host {
    AnnotationRendererCallbacks callbacks() {
        AnnotationRendererCallbacks result;
        result.loadBytes = [](const char* text, unsigned long length, std::vector<char>& bytes) {
            bytes.insert(bytes.end(), text, text + length);
        };
        result.loadImage = [this](const std::string& payload, const std::string& format, void*) {
            ++decodes;
            formats.push_back(format);
            int w = 0, h = 0;
            if (std::sscanf(payload.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
                return kxPointer<kxImage>();
            kxPointer<kxImage> image(new kxImage(kxImage::IT_RGBA8888, w, h));
            image->AllocateData();
            return image;
        };
        return result;
    }
    int decodes = 0;
    std::vector<std::string> formats;
};

kxPointer<kxCadAnnotation> withImages(
    const std::vector<std::pair<std::string, std::optional<uint32_t>>>& images, float width = 4,
    float height = 2) {
    auto group = std::make_shared<svg::Group>();
    for (const auto& entry : images) {
        auto image = std::make_shared<svg::Image>();
        image->x = 1;
        image->y = 1;
        image->width = width;
        image->height = height;
        image->href = entry.first;
        image->alignment = entry.second;
        group->addChild(image);
    }
    kxPointer<kxCadAnnotation> annotation(new kxCadAnnotation());
    annotation->setContent(group);
    return annotation;
}

struct View {
    View(Scene& scene, std::vector<kxPointer<kxCadAnnotation>> annotations)
        : view(new kxCadAnnotationView()) {
        view->editAnnotations() = std::move(annotations);
        kxGenericTransformation<float> identity;
        identity.MakeIdentity();
        data.reset(new PreprocessedViewData(
            view.get(), scene.getViewInstanceMap().at(scene.addViewInstance(view, identity, 1))->viewIndex));
    }
    kxPointer<kxCadAnnotationView> view;
    std::unique_ptr<PreprocessedViewData> data;
};

float textureAt(const kxVertexBuffer& buffer, int vertex, int k) {
    const kxAttributes& layout = buffer.GetAttributes();
    float value = 0;
    std::memcpy(&value,
                buffer.GetData() + size_t(vertex) * size_t(layout.GetVertexSize()) +
                    size_t(layout.GetTCoordOffset(1)) + 4 * size_t(k),
                4);
    return value;
}

float positionAt(const kxVertexBuffer& buffer, int vertex, int k) {
    const kxAttributes& layout = buffer.GetAttributes();
    float value = 0;
    std::memcpy(&value,
                buffer.GetData() + size_t(vertex) * size_t(layout.GetVertexSize()) +
                    size_t(layout.GetPositionOffset()) + 4 * size_t(k),
                4);
    return value;
}

TEST(AnnotationRasters, OneDecodePerImageUsesPerViewAndTheReleasedCache) {
    Scene scene;
    Host host;
    CadAnnotationViewPreprocessor preprocessor(scene, host.callbacks());
    const std::string png = "data:image/png;base64,2x2";
    View first(scene, {withImages({{png, std::nullopt}, {png, 5u}})});  // one image twice
    View second(scene, {withImages({{png, std::nullopt}})});
    ASSERT_TRUE(preprocessor.preprocessView(*first.data));
    ASSERT_TRUE(preprocessor.preprocessView(*second.data));
    EXPECT_EQ(host.decodes, 1);
    EXPECT_EQ(host.formats, std::vector<std::string>{"png"});
    ASSERT_EQ(first.data->rasters.size(), 1u);
    const uint64_t slot = first.data->rasters.begin()->first;
    EXPECT_EQ(second.data->rasters.begin()->first, slot);
    EXPECT_EQ(preprocessor.rasterUseCount(slot), 2u);  // two views
    ASSERT_TRUE(first.data->rasterVertices);
    EXPECT_EQ(first.data->rasterVertices->GetVertexQuantity(), 8);

    // Releasing the view that used the image twice gives back its one use.
    preprocessor.releaseViewResources(*first.data);
    EXPECT_EQ(preprocessor.rasterUseCount(slot), 1u);
    preprocessor.releaseViewResources(*second.data);
    EXPECT_EQ(preprocessor.rasterUseCount(slot), 0u);
    EXPECT_FALSE(preprocessor.rasterImage(slot));

    // Back before eight other releases: no decode.
    View again(scene, {withImages({{png, std::nullopt}})});
    ASSERT_TRUE(preprocessor.preprocessView(*again.data));
    EXPECT_EQ(host.decodes, 1);
    EXPECT_TRUE(preprocessor.rasterImage(again.data->rasters.begin()->first));
    preprocessor.releaseViewResources(*again.data);

    // Eight other images released after it push it out of the cache.
    for (int i = 0; i < 8; ++i) {
        View other(scene,
                   {withImages({{"data:image/png;base64," + std::to_string(i + 3) + "x1", std::nullopt}})});
        ASSERT_TRUE(preprocessor.preprocessView(*other.data));
        preprocessor.releaseViewResources(*other.data);
    }
    EXPECT_EQ(host.decodes, 9);
    View late(scene, {withImages({{png, std::nullopt}})});
    ASSERT_TRUE(preprocessor.preprocessView(*late.data));
    EXPECT_EQ(host.decodes, 10);
}

TEST(AnnotationRasters, PlacementByAlignmentAndBadPayloads) {
    struct Case {
        std::optional<uint32_t> mode;
        float left, right, u0, u1;
    };
    // A square image in a 4 × 2 box at (1, 1): stretched, or centred (mode 5), or at the right (6).
    for (const Case& c : {Case{std::nullopt, 1, 5, 0, 1}, Case{5u, 2, 4, 0, 1}, Case{6u, 3, 5, 0, 1}}) {
        Scene scene;
        Host host;
        CadAnnotationViewPreprocessor preprocessor(scene, host.callbacks());
        View view(scene, {withImages({{"data:img/png;base64,8x8", c.mode}})});
        ASSERT_TRUE(preprocessor.preprocessView(*view.data));
        const kxVertexBuffer& vertices = *view.data->rasterVertices;
        EXPECT_FLOAT_EQ(positionAt(vertices, 0, 0), c.left) << (c.mode ? *c.mode : 0);
        EXPECT_FLOAT_EQ(positionAt(vertices, 1, 0), c.right);
        EXPECT_FLOAT_EQ(textureAt(vertices, 0, 0), c.u0);
        EXPECT_FLOAT_EQ(textureAt(vertices, 1, 0), c.u1);
        EXPECT_FLOAT_EQ(textureAt(vertices, 0, 1), 1);  // corners (0, 1), (1, 1), (1, 0), (0, 0)
        EXPECT_FLOAT_EQ(textureAt(vertices, 2, 1), 0);
    }
    const auto placement = CadAnnotationViewPreprocessor::computeRasterPlacement(
        Wm4::Vector2<float>(2, 2), Wm4::Vector2<float>(2, 2), 5);
    EXPECT_FALSE(placement);  // the identity
    EXPECT_FALSE(CadAnnotationViewPreprocessor::computeRasterPlacement(Wm4::Vector2<float>(0, 2),
                                                                       Wm4::Vector2<float>(2, 2), 5));

    // Two commas, an undecodable payload, a zero width: skipped, the good one drawn, nothing held.
    Scene scene;
    Host host;
    CadAnnotationViewPreprocessor preprocessor(scene, host.callbacks());
    View view(scene, {withImages({{"data:image/png;base64,2x2,extra", std::nullopt},
                                  {"data:image/png;base64,truncated", std::nullopt},
                                  {"data:image/png;base64,4x4", std::nullopt}}),
                      withImages({{"data:image/png;base64,5x5", std::nullopt}}, 0, 2)});
    ASSERT_TRUE(preprocessor.preprocessView(*view.data));
    EXPECT_EQ(host.decodes, 2);  // the two-comma address never reaches the decoder
    ASSERT_EQ(view.data->rasters.size(), 1u);
    EXPECT_EQ(view.data->rasterVertices->GetVertexQuantity(), 4);
    EXPECT_EQ(preprocessor.rasterUseCount(view.data->rasters.begin()->first), 1u);
    for (const auto& entry : view.data->annotations) EXPECT_TRUE(entry.second.rasterCorners.empty());
}

}  // namespace

namespace {

// A 2 × 2 RGBA PNG written by Python's zlib and struct: red, green / blue, white at alpha 128.
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAE0lEQVR4nGP4z8DwHwyBNAg0AABJSQl4KKDbdwAAAABJRU5ErkJggg="
    "=";
// Its first 40 bytes.
const char kTruncatedPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAE0lEQQ==";

// The host as a viewer wires it: base64 payloads, images decoded by the PNG driver with its limits.
AnnotationRendererCallbacks pngHost(int& decodes) {
    AnnotationRendererCallbacks callbacks;
    callbacks.loadBytes = [](const char* text, unsigned long length, std::vector<char>& bytes) {
        std::vector<unsigned char> decoded;
        if (base64Decode(text, length, decoded)) bytes.insert(bytes.end(), decoded.begin(), decoded.end());
    };
    callbacks.loadImage = [&decodes](const std::string& payload, const std::string& format, void*) {
        ++decodes;
        std::vector<unsigned char> decoded;
        kxPointer<kxImage> image;
        if (format != "png" || !base64Decode(payload, decoded)) return image;
        kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(decoded.data()), decoded.size());
        kxPNGDriver driver;
        if (!driver.loadImage(image, device, "png", nullptr, LoadImageOptions())) image.reset();
        return image;
    };
    return callbacks;
}

TEST(AnnotationRasters, EmbeddedPngsThroughTheImageDriver) {
    Scene scene;
    int decodes = 0;
    CadAnnotationViewPreprocessor preprocessor(scene, pngHost(decodes));
    View view(scene, {withImages({{std::string("data:image/png;base64,") + kTruncatedPng, std::nullopt},
                                  {std::string("data:image/png;base64,") + kPng, std::nullopt}})});
    ASSERT_TRUE(preprocessor.preprocessView(*view.data));
    EXPECT_EQ(decodes, 2);
    ASSERT_EQ(view.data->rasters.size(), 1u);  // the truncated one is skipped
    const kxPointer<kxImage> image = preprocessor.rasterImage(view.data->rasters.begin()->first);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetWidth(), 2);
    ASSERT_EQ(image->GetHeight(), 2);
    ASSERT_EQ(image->GetFormat(), kxImage::IT_RGBA8888);
    const unsigned char expected[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    EXPECT_EQ(0, std::memcmp(image->GetData(), expected, 16));
}

}  // namespace
