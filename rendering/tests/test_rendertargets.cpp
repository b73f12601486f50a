// Framebuffer descriptions and objects, the texture pool, the memory observer and pixel buffers.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>

#include "RendererFixture.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLMemoryObserver.h"
#include "rendering/kxPixelBufferObject.h"

using kxtest::MakeDescriptor;

namespace {

// Wraps raw GL enums in the kx types in one place, so a case can name formats directly. Without
// arguments it describes an RGBA8 slot of unsigned bytes in dynamic mode; both filters are nearest
// whatever is passed.
kx::FBOColorDescriptor Color(unsigned internal = GL_RGBA8, unsigned external = GL_RGBA,
                             unsigned type = GL_UNSIGNED_BYTE, kx::TextureMode mode = kx::TM_Dynamic) {
    return kx::FBOColorDescriptor(mode, false, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
}

// Depth slots use the same descriptor type as colour slots, so this goes through Color(). The
// three enums have to agree: 24 depth bits and 8 stencil bits packed in one 32-bit word.
kx::FBOColorDescriptor DepthStencil() {
    return Color(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
}

// The result has a depth slot in every case, because the parameter defaults to DepthStencil(). A
// test that needs a description without depth builds the FBODescriptor by hand.
kx::FBODescriptor Target(int width, int height, const kx::FBOColorDescriptor& color,
                         const kx::FBOColorDescriptor& depth = DepthStencil()) {
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    descriptor.editColorDescriptors().push_back(color);
    descriptor.setDepthDescriptor(depth);
    return descriptor;
}

}  // namespace

TEST(FBODescriptor, ComparisonAndAssignment) {
    kx::FBODescriptor a = Target(8, 4, Color());
    kx::FBODescriptor b = a;
    b.target = kx::TextureTarget(GL_TEXTURE_RECTANGLE);
    EXPECT_TRUE(a == b);  // the target is not compared
    EXPECT_FALSE(a != b);
    // The change is a plain function pointer. A lambda converts to one only if it captures
    // nothing, so each case can work on nothing but the descriptor it is given.
    struct Case {
        const char* what;
        void (*change)(kx::FBODescriptor&);
    };
    const Case cases[] = {
        {"lock name", [](kx::FBODescriptor& d) { d.editColorDescriptors()[0].lockName = "L"; }},
        {"texture name", [](kx::FBODescriptor& d) { d.editColorDescriptors()[0].textureName = "T"; }},
        {"order",
         [](kx::FBODescriptor& d) {
             // The RGBA32F slot goes in ahead of the RGBA8 one, so the first slot differs and so
             // does the number of slots, 2 against 1.
             d.editColorDescriptors().insert(d.editColorDescriptors().begin(),
                                             Color(GL_RGBA32F, GL_RGBA, GL_FLOAT));
         }},
        {"depth name", [](kx::FBODescriptor& d) { d.editDepthDescriptor()->lockName = "D"; }},
        {"width", [](kx::FBODescriptor& d) { d.width = 9; }},
        {"mip level", [](kx::FBODescriptor& d) { d.editColorDescriptors()[0].highestMipLevel = 1; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the changes from adding up. The "depth name" case also
        // needs the copy to own its depth slot: if the slot were shared with a, both sides would
        // change and still compare equal.
        kx::FBODescriptor changed = a;
        c.change(changed);
        EXPECT_TRUE(changed != a) << c.what;
    }
    // With and without depth attachment.
    kx::FBODescriptor noDepth(8, 4, kx::TT_Texture2D);
    noDepth.editColorDescriptors().push_back(Color());
    EXPECT_TRUE(noDepth != a);
    kx::FBODescriptor noDepth2(8, 4, kx::TT_Texture2D);
    noDepth2.editColorDescriptors().push_back(Color());
    EXPECT_TRUE(noDepth == noDepth2);
    // Copy assignment creates and deletes the depth slot.
    kx::FBODescriptor target = noDepth;
    // The target starts without depth, so this assignment has to create the slot and the one back
    // to noDepth has to remove it again.
    target = a;
    ASSERT_NE(target.getDepthDescriptor(), nullptr);
    target = noDepth;
    EXPECT_EQ(target.getDepthDescriptor(), nullptr);
    // setDepthDescriptor twice keeps one, equal to the second.
    target.setDepthDescriptor(Color());
    const kx::FBOColorDescriptor* slot = target.getDepthDescriptor();
    target.setDepthDescriptor(DepthStencil());
    // The address must not change: the second call writes into the existing slot, so a pointer
    // obtained earlier stays usable.
    EXPECT_EQ(target.getDepthDescriptor(), slot);
    EXPECT_TRUE(*target.getDepthDescriptor() == DepthStencil());
    // Move: colours copied, depth descriptions exchanged.
    kx::FBODescriptor source = a;
    kx::FBODescriptor moved = noDepth;
    moved = std::move(source);
    EXPECT_TRUE(moved == a);
    // A moved-from descriptor is not empty. It keeps its one colour slot, and its depth is now the
    // null that moved held before the exchange.
    EXPECT_EQ(source.getColorDescriptors().size(), 1u);
    EXPECT_EQ(source.getDepthDescriptor(), nullptr);
    // copyToTextureDescriptor keeps width, height and target.
    kx::TextureDescriptor texture = MakeDescriptor(5, 6);
    texture.target = kx::TextureTarget(GL_TEXTURE_RECTANGLE);
    Color(GL_RGBA32F, GL_RGBA, GL_FLOAT, kx::TM_Static).copyToTextureDescriptor(texture);
    EXPECT_EQ(texture.width, 5);
    EXPECT_EQ(texture.height, 6);
    EXPECT_EQ(uint32_t(texture.target), uint32_t(GL_TEXTURE_RECTANGLE));
    EXPECT_EQ(uint32_t(texture.internalFormat), uint32_t(GL_RGBA32F));
    EXPECT_EQ(texture.mode, kx::TM_Static);
}

// Runs without the renderer fixture: the names 7 and 8 are mere keys here, with no GL texture
// behind them.
TEST(GLMemoryObserver, RegistryAndBytesPerPixel) {
    kx::kxGLMemoryObserver observer;
    observer.onTextureCreated(7, kx::TT_Texture2D, kx::TextureInternalFormat(GL_RGBA8),
                              kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE), 256,
                              256);
    // The same name reported again replaces the entry instead of adding one: the width becomes
    // 128, and the count further down is still 1.
    observer.onTextureCreated(7, kx::TT_Texture2D, kx::TextureInternalFormat(GL_RGBA8),
                              kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE), 128,
                              128);
    ASSERT_NE(observer.findDescription(7), nullptr);
    EXPECT_EQ(observer.findDescription(7)->width, 128);
    // The values 1 to 4 are markers. Looking up the unknown name 8 must leave the output arguments
    // as they were, so a caller's defaults survive a miss.
    kx::TextureTarget target = kx::TextureTarget(1);
    kx::TextureInternalFormat internal = kx::TextureInternalFormat(2);
    kx::TextureExternalFormat external = kx::TextureExternalFormat(3);
    kx::TextureType type = kx::TextureType(4);
    observer.getTextureDescription(8, target, internal, external, type);
    EXPECT_EQ(uint32_t(target), 1u);
    EXPECT_EQ(uint32_t(type), 4u);
    // Deleting a name that was never reported must leave the entry of 7 in place.
    observer.onTextureDeleted(8);
    EXPECT_EQ(observer.getTextureCount(), 1u);
    observer.getTextureDescription(7, target, internal, external, type);
    EXPECT_EQ(uint32_t(internal), uint32_t(GL_RGBA8));
    // Most rows are channels times channel size, such as 3 x 2 = 6 for GL_RGB16F.
    // GL_DEPTH_COMPONENT24 counts 3 bytes, without padding to 32 bits, and GL_R32F is expected to
    // give 0.
    const std::pair<unsigned, int> sizes[] = {{GL_RGB8, 3},
                                              {GL_RGBA8, 4},
                                              {GL_DEPTH_COMPONENT24, 3},
                                              {GL_RG16F, 4},
                                              {GL_RG32F, 8},
                                              {GL_RGBA32F, 16},
                                              {GL_RGB32F, 12},
                                              {GL_RGBA16F, 8},
                                              {GL_RGB16F, 6},
                                              {GL_DEPTH24_STENCIL8, 4},
                                              {GL_R32F, 0}};
    for (const auto& size : sizes) {
        EXPECT_EQ(kx::kxGLMemoryObserver::getBytesPerPixel(kx::TextureInternalFormat(size.first)),
                  size.second)
            << std::hex << size.first;
    }
}

class TexturePool : public kxtest::RendererTest {};

// The steps share one pool and build on each other: which texture is free, named or static at one
// step follows from the steps before. An extra request or release in the middle can change what
// later ones are lent.
TEST_F(TexturePool, PoolCases) {
    kx::TextureManager* manager = pool();
    ASSERT_NE(manager, nullptr);
    kxtest::LogCapture log;
    const kx::TextureDescriptor d = MakeDescriptor(16, 8);
    // Two requests, two names; a release gives the first back.
    kx::TextureReference a = manager->requestTexture(d);
    kx::TextureReference b = manager->requestTexture(d);
    ASSERT_TRUE(a.isValid() && b.isValid());
    EXPECT_NE(a.getTextureId(), b.getTextureId());
    manager->releaseTexture(a);
    // After the release, a is the only free texture that fits d, so the pool has to lend it again.
    // The reference a still tells its name after being released, and from here on its texture is
    // in use once more.
    EXPECT_EQ(manager->requestTexture(d).getTextureId(), a.getTextureId());
    // Descriptors that differ in any field never share.
    kx::TextureDescriptor other = d;
    other.mode = kx::TM_Static;
    // With b free, the next request could be served by it if the mode were ignored. It also leaves
    // b free for the hint that follows.
    manager->releaseTexture(b);
    EXPECT_NE(manager->requestTexture(other).getTextureId(), b.getTextureId());
    // A hint: back when free and equal; a fresh texture when in use.
    EXPECT_EQ(manager->requestTextureHint(b, d).getTextureId(), b.getTextureId());
    // The request just above took b, so the same hint now meets a texture in use and must not hand
    // it out twice.
    EXPECT_NE(manager->requestTextureHint(b, d).getTextureId(), b.getTextureId());
    // Names: B takes A's name, A is free and unnamed.
    kx::TextureReference c = manager->requestTexture(d);
    manager->lockTextureWithName(a, "N");
    // A name belongs to one texture at a time. Giving "N" to c takes it from a, and a, which was
    // in use, goes back to the pool.
    manager->lockTextureWithName(c, "N");
    EXPECT_FALSE(manager->isInUse(a));
    EXPECT_EQ(manager->getTextureName(a), "");
    // A request by name returns c although c is still in use: naming is how one texture is shared
    // between users.
    EXPECT_EQ(manager->requestNamedTexture("N", d).getTextureId(), c.getTextureId());
    EXPECT_TRUE(log.lines().empty());
    // Missing, mismatching and unlocked names log and lend another texture.
    EXPECT_TRUE(manager->requestNamedTexture("none", d).isValid());
    // The name exists, but other asks for TM_Static while c is still dynamic, so a different
    // texture is lent and the mismatch is logged.
    EXPECT_NE(manager->requestNamedTexture("N", other).getTextureId(), c.getTextureId());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:No registered texture named none");
    EXPECT_EQ(log.lines()[1], "CRITICAL:Texture named \"N\" was not matching the expected description");
    // Unlike requestNamedTexture, the try variant gives an empty reference for an unknown name
    // instead of lending a substitute.
    EXPECT_FALSE(manager->tryRequestNamedTexture("none", d).isValid());
    // Static textures: refused by release, skipped by releaseAllDynamicTextures, still named.
    manager->makeStatic(c);
    log.clear();
    manager->releaseTexture(c);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Attempt to release static texture");
    kx::TextureReference dynamicNamed = manager->requestTexture(d);
    manager->lockTextureWithName(dynamicNamed, "D");
    // The texture locked as "D" loses its name along with its use, which is why the request for
    // "D" further down logs a missing name.
    manager->releaseAllDynamicTextures();
    EXPECT_TRUE(manager->isInUse(c));
    EXPECT_FALSE(manager->isInUse(dynamicNamed));
    kx::TextureDescriptor staticD = d;
    // This is the same description as other, which did not match "N" before. It matches now
    // because makeStatic changed the mode under which c is known.
    staticD.mode = kx::TM_Static;
    EXPECT_EQ(manager->requestNamedTexture("N", staticD).getTextureId(), c.getTextureId());
    log.clear();
    manager->requestNamedTexture("D", d);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:No registered texture named D");
    // Empty references and names are ignored.
    manager->releaseTexture(kx::TextureReference());
    manager->lockTextureWithName(a, "");
    EXPECT_EQ(manager->getTextureName(a), "");
    // Clearing empties every reference.
    manager->clearTexturesOnConfChange();
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(c.isValid());
    EXPECT_EQ(manager->getTextureCount(), 0u);
    EXPECT_EQ(renderer->getGLMemoryObserver()->getTextureCount(), 0u);
}

TEST_F(TexturePool, MipLevelsAndContextSizes) {
    kx::TextureManager* manager = pool();
    kx::TextureDescriptor mip = MakeDescriptor(256, 128);
    // The value is the highest level index, not a number of levels: levels 0, 1 and 2 are 256 x
    // 128, 128 x 64 and 64 x 32.
    mip.mipLevels = 2;
    mip.minFilter = kx::TextureMinFilter(GL_NEAREST_MIPMAP_NEAREST);
    GLuint unrelated = 0;
    glGenTextures(1, &unrelated);
    // Creating a rectangle texture means binding it to this target. Another texture is bound
    // beforehand so that a binding left behind by the pool would show.
    glBindTexture(GL_TEXTURE_RECTANGLE, unrelated);
    kx::TextureDescriptor rectangle = MakeDescriptor(4, 4);
    rectangle.target = kx::TextureTarget(GL_TEXTURE_RECTANGLE);
    manager->requestTexture(rectangle);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
    EXPECT_EQ(GLuint(bound), unrelated);  // the binding of the descriptor's own target is restored
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDeleteTextures(1, &unrelated);

    kx::TextureReference texture = manager->requestTexture(mip);
    glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
    GLint width = 0, height = 0, maxLevel = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_HEIGHT, &height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(maxLevel, 2);
    // The observer keeps the latest report for a name, so after the mip chain is made it holds the
    // width of level 2, 64, and not the 256 of level 0.
    EXPECT_EQ(renderer->getGLMemoryObserver()->findDescription(texture.getTextureId())->width, 64);

    kx::TextureDescriptor sized = MakeDescriptor(32, 16);
    // Ties the texture's life to the size of the context level it was requested on. The cases
    // below delete such textures without any release, so their holders must check isValid().
    sized.contextSized = true;
    manager->setCurrentContextSize(Wm4::Vector2<int>(32, 16));
    kx::TextureReference bottom = manager->requestTexture(sized);
    manager->setCurrentContextSize(Wm4::Vector2<int>(32, 16));
    EXPECT_TRUE(bottom.isValid());  // same size: kept
    manager->pushContext(Wm4::Vector2<int>(8, 8));
    kx::TextureDescriptor small = MakeDescriptor(8, 8);
    small.contextSized = true;
    kx::TextureReference pushed = manager->requestTexture(small);
    manager->popContext(false);
    EXPECT_TRUE(pushed.isValid());                  // popped without purge: kept
    manager->pushContext(Wm4::Vector2<int>(4, 4));  // another size on that level: deleted
    EXPECT_FALSE(pushed.isValid());
    kx::TextureDescriptor tiny = MakeDescriptor(4, 4);
    tiny.contextSized = true;
    kx::TextureReference purged = manager->requestTexture(tiny);
    // With purge, the textures of the popped level are deleted at once, while bottom, which
    // belongs to the level beneath, stays.
    manager->popContext(true);
    EXPECT_FALSE(purged.isValid());
    EXPECT_TRUE(bottom.isValid());
    manager->popContext(true);                                  // the bottom level is never popped
    manager->setCurrentContextSize(Wm4::Vector2<int>(64, 64));  // in use and deleted all the same
    EXPECT_FALSE(bottom.isValid());
}

class RenderTarget : public kxtest::RendererTest {};

TEST_F(RenderTarget, CaptureReadsBackItsClearColour) {
    struct Case {
        unsigned internal, external, type;
        int bytesPerPixel;
    };
    const Case cases[] = {{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}, {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16}};
    for (const Case& c : cases) {
        kx::kxPointer<kx::FrameBufferObject> fbo(new kx::FrameBufferObject(true));
        fbo->setDescriptor(Target(5, 3, Color(c.internal, c.external, c.type)));
        fbo->setClearColor(Wm4::ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
        // Nothing is drawn: the clear alone fills the target, so the clear colour must be set
        // first. The pixels are in the PBO once endCapture has run.
        fbo->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        fbo->endCapture();
        ASSERT_NE(fbo->getPBO(), nullptr);
        // Rows are packed without padding: 15 pixels take 60 bytes at 4 bytes each and 240 bytes
        // at 16.
        EXPECT_EQ(fbo->getPBO()->getByteSize(), uint64_t(5 * 3 * c.bytesPerPixel));
        const void* pixels = fbo->beginReadContent();
        ASSERT_NE(pixels, nullptr);
        for (int i = 0; i < 15; ++i) {
            if (c.type == GL_FLOAT) {
                // Both formats have four channels, and the pointer steps in channels rather than
                // bytes, so pixel i starts at 4 * i in either branch.
                const float* p = static_cast<const float*>(pixels) + 4 * i;
                EXPECT_EQ(p[0], 1.0f);
                EXPECT_EQ(p[1], 0.5f);
                EXPECT_EQ(p[2], 0.25f);
            } else {
                const unsigned char* p = static_cast<const unsigned char*>(pixels) + 4 * i;
                EXPECT_EQ(p[0], 255);
                // 0.5 x 255 = 127.5 is stored as 128 and 0.25 x 255 = 63.75 as 64. In the float
                // branch the same values are exact in binary, so they compare equal without a
                // tolerance.
                EXPECT_EQ(p[1], 128);
                EXPECT_EQ(p[2], 64);
            }
        }
        fbo->endReadContent();
        // The next capture with an unchanged description keeps textures, framebuffer and PBO.
        const unsigned texture = fbo->getBoundTexture(0).getTextureId();
        const unsigned rebuilds = fbo->getRebuildCount();
        kx::kxPixelBufferObject* pbo = fbo->getPBO();
        fbo->setDescriptor(Target(5, 3, Color(c.internal, c.external, c.type)));
        fbo->beginCapture(true, GL_COLOR_BUFFER_BIT);
        fbo->endCapture();
        EXPECT_EQ(fbo->getBoundTexture(0).getTextureId(), texture);
        // The pool lends the same free texture again, so the attachments are unchanged and the
        // framebuffer need not be rebuilt.
        EXPECT_EQ(fbo->getRebuildCount(), rebuilds);
        EXPECT_EQ(fbo->getPBO(), pbo);
        EXPECT_FALSE(fbo->getBoundTexture(1).isValid());
        // A new size: new textures, a rebuild, a new buffer of the new size.
        fbo->setDescriptorTextureSize(7, 2);
        // Locking is enough to apply the new size, without any capture: it obtains textures,
        // rebuilds once and resizes the PBO, to 7 x 2 x 4 = 56 bytes for RGBA8.
        fbo->lockTextures();
        fbo->releaseTextures();
        EXPECT_EQ(fbo->getRebuildCount(), rebuilds + 1);
        EXPECT_EQ(fbo->getPBO()->getByteSize(), uint64_t(7 * 2 * c.bytesPerPixel));
    }
    // GL keeps an error flag set until it is read, so this single check covers both formats.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTarget, LockNamesDepthStencilAndEmptyDescriptions) {
    kx::kxPointer<kx::FrameBufferObject> producer(new kx::FrameBufferObject(false));
    kx::FBODescriptor described = Target(4, 4, Color());
    // The producer publishes its texture under lockName, and the consumer below asks for it
    // through textureName. The two strings must be equal for the texture to be shared.
    described.editColorDescriptors()[0].lockName = "shared";
    producer->setDescriptor(described);
    producer->beginCapture(true, GL_COLOR_BUFFER_BIT);
    producer->endCapture();
    const unsigned sharedName = producer->getBoundTexture(0).getTextureId();
    EXPECT_TRUE(pool()->isInUse(producer->getBoundTexture(0)));  // kept under its lock name
    // The depth slot has no lock name, so its texture went back to the pool when the capture
    // ended.
    EXPECT_FALSE(pool()->isInUse(producer->getBoundDepthTexture()));

    kx::kxPointer<kx::FrameBufferObject> consumer(new kx::FrameBufferObject(false));
    kx::FBODescriptor consuming = Target(4, 4, Color());
    consuming.editColorDescriptors()[0].textureName = "shared";
    consumer->setDescriptor(consuming);
    // Has to come after the producer's capture, since the name is registered only by then.
    consumer->lockTextures();
    EXPECT_EQ(consumer->getBoundTexture(0).getTextureId(), sharedName);

    // Depth-stencil at both points; plain depth at the depth point only.
    for (bool stencil : {true, false}) {
        kx::kxPointer<kx::FrameBufferObject> fbo(new kx::FrameBufferObject(false));
        fbo->setDescriptor(Target(
            4, 4, Color(),
            stencil ? DepthStencil() : Color(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT)));
        fbo->lockTextures();
        ASSERT_NE(fbo->getGLName(), 0u);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo->getGLName());
        GLint depth = 0, stencilName = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &stencilName);
        // Check looks at the framebuffer bound at the moment, so it must run before the default
        // one is bound again.
        EXPECT_TRUE(kx::FrameBufferObject::Check());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(GLuint(depth), fbo->getBoundDepthTexture().getTextureId());
        // GL reports the object name 0 for an attachment point with nothing on it, which is what
        // plain depth leaves at the stencil point.
        EXPECT_EQ(GLuint(stencilName), stencil ? fbo->getBoundDepthTexture().getTextureId() : 0u);
        fbo->releaseTextures();
    }

    // Dynamic attachments locked twice without release get other textures and a rebuild.
    kx::kxPointer<kx::FrameBufferObject> twice(new kx::FrameBufferObject(false));
    twice->setDescriptor(Target(4, 4, Color()));
    twice->lockTextures();
    const unsigned first = twice->getBoundTexture(0).getTextureId();
    // The first texture is still in use, so the pool has to lend another one. The attachment
    // changes with it, and the framebuffer is built a second time.
    twice->lockTextures();
    EXPECT_NE(twice->getBoundTexture(0).getTextureId(), first);
    EXPECT_EQ(twice->getRebuildCount(), 2u);

    // Nothing to obtain: no texture, no GL framebuffer, default framebuffer bound with the size.
    kx::kxPointer<kx::FrameBufferObject> empty(new kx::FrameBufferObject(true));
    // There is a colour slot but no depth slot. The expectations below are that nothing is
    // obtained then, not even a texture for the colour slot.
    kx::FBODescriptor noDepth(6, 6, kx::TT_Texture2D);
    noDepth.editColorDescriptors().push_back(Color());
    empty->setDescriptor(noDepth);
    empty->beginCapture(false, 0);
    int viewport[4] = {};
    // Read between beginCapture and endCapture, while the capture's own viewport is in force.
    renderer->getGlViewport(viewport);
    empty->endCapture();
    EXPECT_EQ(empty->getGLName(), 0u);
    EXPECT_EQ(viewport[2], 6);
    EXPECT_FALSE(empty->getBoundTexture(0).isValid());
    // With no framebuffer there is nothing to read. The result is null, and the matching
    // endReadContent must still be accepted.
    EXPECT_EQ(empty->beginReadContent(), nullptr);
    empty->endReadContent();
    EXPECT_EQ(kx::FrameBufferObject::GetMaxFBOsize(), 4096);
    EXPECT_EQ(kx::FrameBufferObject::GetDefaultFrameBuffer(), 0u);
}

TEST_F(RenderTarget, CheckLogsTheStatus) {
    kxtest::LogCapture log;
    // The log instance is shared with the other tests, so the debug level is switched on for this
    // one and off again at the end.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // A generated name becomes a framebuffer object only when it is first bound. Without
    // attachments it is incomplete, which gives Check something to report.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    EXPECT_FALSE(kx::FrameBufferObject::Check());  // no attachment
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "DEBUG:GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT\n");
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
}

TEST_F(RenderTarget, ReferenceCount) {
    // Two increments and one decrement leave 1, so a new object starts at 0 and does not count its
    // creator. The last decrement deletes it, and the pointer must not be used afterwards.
    kx::FrameBufferObject* fbo = new kx::FrameBufferObject(false);
    fbo->IncrementReferences();
    fbo->IncrementReferences();
    fbo->DecrementReferences();
    EXPECT_EQ(fbo->GetReferences(), 1);
    fbo->DecrementReferences();  // deleted; never rebuilt: no GL call
}

class PixelBuffer : public kxtest::RendererTest {};

TEST_F(PixelBuffer, SizesLockAndResize) {
    kxtest::LogCapture log;
    kx::kxPixelBufferObject small(4, 1, 1, GL_STREAM_READ);
    EXPECT_EQ(small.getByteSize(), 4u);
    // A buffer has to be enabled on a target before it can be locked. Until then lock gives null,
    // unlock gives false, and disable is accepted without effect on the log.
    EXPECT_EQ(small.lock(GL_READ_ONLY), nullptr);  // before enable
    EXPECT_FALSE(small.unlock());
    small.disable();
    const unsigned before = small.getBufferId();
    small.resize(3, 2);
    // Resizing replaces the GL buffer, so an id read earlier is stale. The new size is 4 x 3 x 2 =
    // 24 bytes.
    EXPECT_NE(small.getBufferId(), before);
    EXPECT_EQ(small.getByteSize(), 24u);
    small.enable(GL_PIXEL_UNPACK_BUFFER);
    small.disable();
    // Starts at -1 so that the 0 must come from GL. A buffer left bound here would make later
    // texture uploads read their pointer as an offset into it.
    GLint unpack = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
    EXPECT_EQ(unpack, 0);
    // 16384 x 16384 x 16 needs 64 bits; a size GL cannot address is refused with a log.
    uint64_t size = 0;
    EXPECT_TRUE(kx::kxPixelBufferObject::ComputeByteSize(16, 16384, 16384, size));
    // 2^4 x 2^14 x 2^14 = 2^32, which would wrap to 0 in 32 bits.
    EXPECT_EQ(size, uint64_t(1) << 32);
    EXPECT_TRUE(kx::kxPixelBufferObject::ComputeByteSize(16, 2147483647, 4096, size));
    // About 2^66 bytes no longer fits in 64 bits and must be refused, while the case before it,
    // about 2^47, still fits.
    EXPECT_FALSE(kx::kxPixelBufferObject::ComputeByteSize(16, 2147483647, 2147483647, size));
    EXPECT_FALSE(kx::kxPixelBufferObject::ComputeByteSize(4, -1, 2, size));
    // A refused size still gives a usable object, with size 0 and no allocation. A caller learns
    // of the failure from isAllocated() or the log.
    kx::kxPixelBufferObject refused(4, -1, 2, GL_STREAM_READ);
    EXPECT_EQ(refused.getByteSize(), 0u);
    EXPECT_FALSE(refused.isAllocated());
    // Exactly one line: the refused buffer logs, while the early lock, unlock and disable and the
    // plain size computations stay silent.
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Fail to allocate a pixel buffer", 0), 0u);
    // Bytes per pixel from the format and type read.
    EXPECT_EQ(kx::FrameBufferObject::GetBytesPerPixel(GL_RGBA, GL_HALF_FLOAT), 8);
    EXPECT_EQ(kx::FrameBufferObject::GetBytesPerPixel(GL_RGB, GL_FLOAT), 12);
    EXPECT_EQ(kx::FrameBufferObject::GetBytesPerPixel(GL_RED_INTEGER, GL_UNSIGNED_INT), 4);
    // The type packs depth and stencil into one value, so the pixel takes 4 bytes and not 4 for
    // each of two channels.
    EXPECT_EQ(kx::FrameBufferObject::GetBytesPerPixel(GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8), 4);
    // An unknown format gives 0 rather than a guess, even with a known type.
    EXPECT_EQ(kx::FrameBufferObject::GetBytesPerPixel(0x1234, GL_FLOAT), 0);
}
