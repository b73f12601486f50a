#pragma once
// The pool of GL textures that render targets and intermediate images are drawn from.
//
// A caller describes a texture (TextureDescriptor) and receives a TextureReference to a texture of
// exactly that description: a free pooled one, or a new one. Textures can be locked under a name
// for later consumers, made static (kept across frames) or dynamic (given back at every frame start),
// and follow a stack of context sizes when context-sized.
//
// The manager belongs to the GL renderer (kxGLRenderer::GetTextureManager) and specifies and deletes
// texture images through the TextureStorage of the registered hardware renderer (the GL renderer's
// records them in its memory observer), or through GL directly when that renderer has none. Every
// operation runs on the GL context's thread; only the reference counts of TextureReference are
// atomic.

#include <cstdint>
#include <memory>
#include <string>

#include "wm4/Wm4Vector2.h"

namespace kx {

// 0: the manager takes the texture back at every frame start and on release; 1: kept by its holder.
enum TextureMode : int32_t { TM_Dynamic = 0, TM_Static = 1 };
// The following carry GL enumerants unchanged (a filter of 0 leaves GL's default).
enum TextureTarget : uint32_t { TT_Texture2D = 0x0DE1 };
enum TextureInternalFormat : uint32_t {};
enum TextureExternalFormat : uint32_t {};
enum TextureType : uint32_t {};
enum TextureMagFilter : uint32_t {};
enum TextureMinFilter : uint32_t {};

struct TextureDescriptor {
    TextureMode mode = TM_Dynamic;
    int width = 0;
    int height = 0;
    TextureTarget target = TT_Texture2D;
    TextureInternalFormat internalFormat = TextureInternalFormat(0);
    TextureExternalFormat externalFormat = TextureExternalFormat(0);
    TextureType type = TextureType(0);
    TextureMagFilter magFilter = TextureMagFilter(0);
    TextureMinFilter minFilter = TextureMinFilter(0);
    uint32_t mipLevels = 0;  // highest level: levels 0 to mipLevels exist
    bool contextSized = false;

    bool operator==(const TextureDescriptor& other) const;
    bool operator!=(const TextureDescriptor& other) const { return !(*this == other); }
    // Lexicographic over the fields in declaration order.
    bool operator<(const TextureDescriptor& other) const;
};

struct Texture;

// Shared handle to a pooled texture. It never keeps the texture alive: when the manager destroys
// the texture every reference reads as empty.
class TextureReference {
public:
    TextureReference() = default;

    // A texture is behind the handle.
    bool isValid() const { return mCell && *mCell != nullptr; }
    explicit operator bool() const { return isValid(); }
    // Require isValid().
    uint32_t getTextureId() const;
    const TextureDescriptor& getDescriptor() const;

    // Same cell (or both without one).
    bool sharesCellWith(const TextureReference& other) const { return mCell == other.mCell; }

private:
    friend class TextureManager;
    explicit TextureReference(std::shared_ptr<Texture*> cell) : mCell(std::move(cell)) {}
    Texture* get() const { return mCell ? *mCell : nullptr; }

    std::shared_ptr<Texture*> mCell;  // holds the texture's address, emptied when it is destroyed
};

// GL texture images and deletions taken over by a hardware renderer that records them.
class TextureStorage {
public:
    // glTexImage2D of the texture name bound to target.
    virtual void TexImage2D(unsigned name, unsigned target, int level, TextureInternalFormat internalFormat,
                            int width, int height, int border, TextureExternalFormat externalFormat,
                            TextureType type, const void* data) = 0;
    // glDeleteTextures.
    virtual void deleteTextures(int count, const unsigned* names) = 0;

protected:
    ~TextureStorage() = default;
};

class TextureManager {
public:
    TextureManager();
    // Deletes every GL texture.
    ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // A free texture of equal creation description, else a new one; marked in use.
    TextureReference requestTexture(const TextureDescriptor& descriptor);
    // The hint again when it is live, static or free, and its description equals descriptor;
    // otherwise requestTexture.
    TextureReference requestTextureHint(TextureReference hint, const TextureDescriptor& descriptor);
    // The texture locked under name; otherwise a CRITICAL line and requestTexture.
    TextureReference requestNamedTexture(const std::string& name, const TextureDescriptor& descriptor);
    // The same tests silently: an empty reference when one fails.
    TextureReference tryRequestNamedTexture(const std::string& name, const TextureDescriptor& descriptor);
    // Binds name (not empty) to the texture and marks it in use; a texture that held it loses it and
    // is free again.
    void lockTextureWithName(TextureReference reference, const std::string& name);
    // Gives a dynamic texture back (its name dropped); refuses a static one with a CRITICAL line.
    void releaseTexture(TextureReference reference);
    void releaseAllDynamicTextures();
    void makeStatic(TextureReference reference);
    void makeDynamic(TextureReference reference);

    void pushContext(const Wm4::Vector2<int>& size);
    // Never pops the last level; purge deletes the level's context-sized textures first.
    void popContext(bool purge);
    // Deletes the top level's context-sized textures of another size, in use or not.
    void setCurrentContextSize(const Wm4::Vector2<int>& size);
    // Destroys every texture; the context stack stays.
    void clearTexturesOnConfChange();

    // Figures for callers and tests.
    size_t getTextureCount() const;
    bool isInUse(const TextureReference& reference) const;
    const std::string& getTextureName(const TextureReference& reference) const;

    class Private;

private:
    std::unique_ptr<Private> d;
};

}  // namespace kx
