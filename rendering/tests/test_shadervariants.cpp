// Item-based and light-based shader variants: keys, define texts, caches and their invalidation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "EngineScene.h"
#include "RendererFixture.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShaderMetadata.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

// The two illumination models of the lighting passes, as the tests need them.
class PhongModel : public kx::kxIlluminationModelBuilderInterface {
public:
    // The trailing space and newline belong to the text: 27 characters of define line, 73 of
    // directive and path, and 3 for the closing ") \n" make the 103 that the size test expects.
    std::string getIlluminationShaderCode() override {
        return "#define ILLUMINATION_MODEL\n#replace(ILLUMINATION_TEMPLATE,#include "
               "\"DeferredShading/Light/Phong.inc\") \n";
    }
    // The lighting variants append this name to their key with no separator, which is why a key
    // below ends in "SpecularUsedPHONG".
    std::string getIlluminationModelName() override { return "PHONG"; }
};
class BRDFModel : public kx::kxIlluminationModelBuilderInterface {
public:
    std::string getIlluminationShaderCode() override {
        return "#define ILLUMINATION_MODEL\n#replace(ILLUMINATION_TEMPLATE,#include "
               "\"DeferredShading/Light/BRDF/brdf.inc\") \n";
    }
    std::string getIlluminationModelName() override { return "BRDF"; }
};

class VariantTest : public kxtest::RendererTest {
protected:
    // The base fixture goes first so that its renderer setup precedes the manager lookup. A fatal
    // failure here makes gtest skip the test body, so the tests use the manager without checking
    // it again.
    void SetUp() override {
        kxtest::RendererTest::SetUp();
        shaders = kx::kxGLRenderer::GetShaderManager();
        ASSERT_TRUE(kxtest::LoadEngineCatalog(shaders));
    }
    kx::kxShaderMgr* shaders = nullptr;
    kx::kxLightingDataHelper lightingData{false};
};

// Returns a raw new light that nothing holds yet; callers put it into a kxPointer straight away,
// and dropping that pointer is how the tests destroy a light.
kx::kxLight* Light(kx::kxLight::LightType type, float far, uint8_t diffuse, uint8_t specular) {
    kx::kxLight* light = new kx::kxLight(type);
    light->farAttenuation = far;
    light->diffuseUsed = diffuse;
    light->specularUsed = specular;
    return light;
}

}  // namespace

TEST(ShaderVariants, IlluminationModelTexts) {
    EXPECT_EQ(PhongModel().getIlluminationShaderCode().size(), 103u);
    EXPECT_EQ(BRDFModel().getIlluminationShaderCode().size(), 107u);
}

TEST(ShaderVariants, LightDefineTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float far;
        uint8_t diffuse, specular;
        const char* expected;
    };
    // The NaN row pins down how the far distance is tested: NaN differs from 0, so the define
    // appears, whereas a "greater than 0" test would be false for NaN and give an empty text.
    const Case cases[] = {
        {0.0f, 0, 0, ""},
        {nan, 0, 0, "#define FAR_ATTENUATION\n"},
        {2.0f, 1, 1, "#define FAR_ATTENUATION\n#define DIFFUSE_USED\n#define SPECULAR_USED\n"},
        {0.0f, 0, 1, "#define SPECULAR_USED\n"},
    };
    for (const Case& c : cases) {
        kx::kxPointer<kx::kxLight> light(Light(kx::kxLight::LT_POINT, c.far, c.diffuse, c.specular));
        EXPECT_EQ(kx::kxShaderMgr::getLightsShaderDefineString(light.get()), c.expected);
    }
}

TEST_F(VariantTest, LightKeysCachesAndTheirInvalidation) {
    PhongModel phong;
    kx::kxPointer<kx::kxLight> sun(Light(kx::kxLight::LT_DIRECTIONAL, 2.0f, 1, 1));
    sun->cascaded = true;
    // The key is built from the base name, "cascaded", one part for each feature in use and the
    // model name, while the define text lists the same features and ends with the model's code.
    kx::kxShader* shader = shaders->getLightBasedShader(sun.get(), false, &phong, lightingData);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->getShaderName(), "directionalcascaded_farAttenuation_DiffuseUsed_SpecularUsedPHONG");
    EXPECT_EQ(shader->parentShaderName, "directional");
    EXPECT_EQ(shader->additionalInfo,
              "#define FAR_ATTENUATION\n#define DIFFUSE_USED\n#define SPECULAR_USED\n" +
                  phong.getIlluminationShaderCode());
    // A cascaded point light has no "cascaded" part; two lights of one kind share the variant.
    kx::kxPointer<kx::kxLight> bulb(Light(kx::kxLight::LT_POINT, 0.0f, 1, 0));
    bulb->cascaded = true;
    kx::kxPointer<kx::kxLight> lamp(Light(kx::kxLight::LT_POINT, 0.0f, 1, 0));
    kx::kxShader* pointShader = shaders->getLightBasedShader(bulb.get(), true, nullptr, lightingData);
    ASSERT_NE(pointShader, nullptr);
    EXPECT_EQ(pointShader->getShaderName(), "point_DiffuseUsed");
    // The lamp passes false where the bulb passed true and still gets the same shader, so that
    // flag does not split the variant.
    EXPECT_EQ(shaders->getLightBasedShader(lamp.get(), false, nullptr, lightingData), pointShader);
    // Entries are counted per light, not per shader: sun, bulb and lamp make 3, although only two
    // variants exist.
    EXPECT_EQ(shaders->getLightBasedShaderCount(), 3u);
    // No define text at all: the base shader itself.
    kx::kxPointer<kx::kxLight> plain(Light(kx::kxLight::LT_SPOT, 0.0f, 0, 0));
    EXPECT_EQ(shaders->getLightBasedShader(plain.get(), false, nullptr, lightingData), shaders->get("spot"));

    // A type without a base name: null, not cached, so a later name takes effect.
    kx::kxPointer<kx::kxLight> none(Light(kx::kxLight::LT_NONE, 0.0f, 1, 0));
    EXPECT_EQ(shaders->getLightBasedShader(none.get(), false, nullptr, lightingData), nullptr);
    // The fourth entry is the plain spot light. The failed lookup just above added nothing.
    EXPECT_EQ(shaders->getLightBasedShaderCount(), 4u);
    shaders->setLightShaderFromType(kx::kxLight::LT_NONE, "point");
    // With the base name "point" and only diffuse in use, the key is again "point_DiffuseUsed", so
    // the existing variant is found instead of a second one being built.
    EXPECT_EQ(shaders->getLightBasedShader(none.get(), false, nullptr, lightingData), pointShader);
    // A base name that is not registered: null, and the null is cached.
    kx::kxPointer<kx::kxLight> odd(Light(kx::kxLight::LT_SPOT, 1.0f, 0, 0));
    shaders->setLightShaderFromType(kx::kxLight::LT_SPOT, "missing");
    EXPECT_EQ(shaders->getLightBasedShader(odd.get(), false, nullptr, lightingData), nullptr);
    shaders->setLightShaderFromType(kx::kxLight::LT_SPOT, "spot");
    // Restoring the base name does not help this light, because its cached null is returned before
    // any key is built again.
    EXPECT_EQ(shaders->getLightBasedShader(odd.get(), false, nullptr, lightingData), nullptr);

    // A destroyed light takes its entry along: a new light at any address starts afresh.
    const size_t before = shaders->getLightBasedShaderCount();
    odd = nullptr;
    EXPECT_EQ(shaders->getLightBasedShaderCount(), before - 1);
    // It has the same type and settings as the light just destroyed, so a shader instead of null
    // shows that the cached null belonged to the light and not to its key.
    kx::kxPointer<kx::kxLight> fresh(Light(kx::kxLight::LT_SPOT, 1.0f, 0, 0));
    kx::kxShader* far = shaders->getLightBasedShader(fresh.get(), false, nullptr, lightingData);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->getShaderName(), "spot_farAttenuation");

    // Clearing keeps the variants registered.
    shaders->clearLightBasedShaders();
    // This drops the light-to-shader entries only; the shaders stay in the manager's registry
    // under their names.
    EXPECT_EQ(shaders->getLightBasedShaderCount(), 0u);
    EXPECT_NE(shaders->get("point_DiffuseUsed"), nullptr);
    // Lights destroyed after the clear are no longer watched.
    sun = nullptr;
    EXPECT_EQ(shaders->getLightBasedShaderCount(), 0u);
}

TEST_F(VariantTest, ItemVariantsAndPassCaches) {
    kxtest::EngineScene content;
    kx::kxGeometry* item = content.left;
    item->setShaderDefineString("#define ITEM");
    // The text and the number serve different lookups: "_v" becomes part of the shader name, while
    // 5 is what the pass shader cache compares.
    item->setShaderVariant("_v", 5);
    kx::kxShader* variant = shaders->getItemBasedShader("sceneItem", item, "_s", "#define EXTRA");
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->getShaderName(), "sceneItem_v_s");
    EXPECT_EQ(variant->additionalInfo, "#define ITEM\n#define EXTRA\n");
    // The extra define text is not part of the key. The name "sceneItem_v_s" already exists, so
    // "other" is ignored and the first text stays; callers with different defines need different
    // suffixes.
    EXPECT_EQ(shaders->getItemBasedShader("sceneItem", item, "_s", "other"), variant);
    EXPECT_EQ(shaders->getItemBasedShader("unknown", item, "", ""), nullptr);
    // An empty define text still gives a text that begins with a newline.
    kx::kxGeometry* bare = content.right;
    bare->setShaderVariant("_bare", 9);
    kx::kxShader* plain = shaders->getItemBasedShader("sceneItem", bare, "", "");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->additionalInfo, "\n");

    // Registering a name twice gives the same id, and a name with no shader behind it gives
    // 0xFFFFFFFF instead of an id.
    const uint32_t id = shaders->registerItemBasedPassShader("sceneItem");
    EXPECT_EQ(shaders->registerItemBasedPassShader("sceneItem"), id);
    EXPECT_EQ(shaders->registerItemBasedPassShader("nothing"), 0xFFFFFFFFu);
    kx::kxShader* pass = shaders->getItemBasedPassShader(id, item);
    ASSERT_NE(pass, nullptr);
    // The pass variant takes no suffix, so it is named "sceneItem_v" and is a different shader
    // from "sceneItem_v_s" above.
    EXPECT_EQ(pass->getShaderName(), "sceneItem_v");
    // Same variant number, same shader, without a new key.
    kx::kxPointer<kx::kxGeometry> twin(kxtest::MakeQuad(0, 0, 1, 1, Wm4::ColorRGB(1, 1, 1)));
    twin->setShaderVariant("_other", 5);
    // Number 5 is already cached for this pass, so the text "_other" is never looked at. Items
    // must therefore share a number only if they share the variant text too.
    EXPECT_EQ(shaders->getItemBasedPassShader(id, twin.get()), pass);
    // This has to run before another pass is registered, while the next id is still unassigned.
    EXPECT_EQ(shaders->getItemBasedPassShader(id + 1, item), nullptr);

    // A null result is cached as well: a removed pass shader gives null from then on.
    ASSERT_NE(shaders->createShader("customPass", "sceneItem", "#define CUSTOM", 0), nullptr);
    const uint32_t customId = shaders->registerItemBasedPassShader("customPass");
    ASSERT_NE(shaders->getItemBasedPassShader(customId, item), nullptr);
    // Cleaning also drops the cached pass result, otherwise the lookup two lines below would still
    // return the old shader. That lookup then stores the null which outlives the re-creation.
    shaders->cleanCustomMap(false);
    EXPECT_EQ(shaders->get("customPass"), nullptr);
    EXPECT_EQ(shaders->getItemBasedPassShader(customId, item), nullptr);
    ASSERT_NE(shaders->createShader("customPass", "sceneItem", "#define CUSTOM", 0), nullptr);
    EXPECT_EQ(shaders->getItemBasedPassShader(customId, item), nullptr);

    // Pre-built variants of the item shader names.
    shaders->addItemShaderName("sceneItem");
    kx::kxPointer<kx::kxGeometry> fresh(kxtest::MakeQuad(0, 0, 1, 1, Wm4::ColorRGB(1, 1, 1)));
    fresh->setShaderVariant("_init", 11);
    shaders->initializeTriMeshShaderMap({fresh.get()});
    EXPECT_NE(shaders->get("sceneItem_init"), nullptr);
}

TEST_F(VariantTest, ShaderMetadataReplacesTheItemShader) {
    kxtest::EngineScene content;
    kx::kxGeometry* item = content.left;
    EXPECT_EQ(shaders->get("sceneItem", item), shaders->get("sceneItem"));
    kx::kxShaderMetadata* metadata = new kx::kxShaderMetadata();
    metadata->registerShader("sceneItem", "FinalPass");
    // The replacement has no registered shader, so the lookup falls back to the shader that was
    // asked for instead of returning null.
    metadata->registerShader("point", "notRegistered");
    item->setMetadata(metadata);
    EXPECT_EQ(shaders->get("sceneItem", item), shaders->get("FinalPass"));
    EXPECT_EQ(shaders->get("point", item), shaders->get("point"));
    EXPECT_EQ(shaders->get("unknown", item), nullptr);
    // The item holds the one reference; the local raw pointer does not count, and the lookups
    // above have not kept any.
    EXPECT_EQ(metadata->GetReferences(), 1);
}
