/*
 * Pools GL textures by descriptor: a request takes an idle texture created with an equal
 * descriptor, or creates one, and returns a reference to the cell that all references to that
 * texture share. Each record sits in an owning list, in a multimap by creation descriptor and,
 * while locked, in a map by name, and these must change together. Releasing only marks a texture
 * idle and drops its name. The GL object goes when its context is resized or purged, when the
 * configuration changes or with the manager, and its cell is then set to null so that old
 * references read as empty.
 */
#include "rendering/textures/kxTextureManager.h"

#include <GL/glew.h>

#include <list>
#include <map>
#include <tuple>
#include <vector>

#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {
// The registered hardware renderer's texture storage, or null.
TextureStorage* registeredStorage() {
    // The cast gives null both when no renderer is registered and when the renderer does not
    // implement TextureStorage. Callers then use plain GL calls.
    return dynamic_cast<TextureStorage*>(kxRendererInterface::GetHardwareRenderer());
}

// Equality and ordering share this one field list, so descriptors that are equivalent as multimap
// keys are also equal. The mode takes part: a static and a dynamic descriptor of the same size are
// different keys.
auto tie(const TextureDescriptor& d) {
    return std::tie(d.mode, d.width, d.height, d.target, d.internalFormat, d.externalFormat, d.type,
                    d.magFilter, d.minFilter, d.mipLevels, d.contextSized);
}
}  // namespace

bool TextureDescriptor::operator==(const TextureDescriptor& other) const { return tie(*this) == tie(other); }

bool TextureDescriptor::operator<(const TextureDescriptor& other) const { return tie(*this) < tie(other); }

struct Texture {
    unsigned textureId = 0;
    // Kept apart from the current descriptor because makeStatic and makeDynamic change the mode,
    // and a multimap key must not change while it is stored.
    TextureDescriptor creationDescriptor;  // key in texturesByDescriptor
    TextureDescriptor descriptor;          // current one: only its mode changes
    size_t contextLevel = 0;               // top of the context stack at creation
    std::shared_ptr<Texture*> handle;      // the cell every reference shares
    bool inUse = false;
    std::string name;                                                   // locked-under name; empty when none
    // List and multimap iterators stay valid while other elements come and go, so deleteTexture
    // can unlink a record without searching for it.
    std::list<Texture*>::iterator position;                             // in textures
    std::multimap<TextureDescriptor, Texture*>::iterator byDescriptor;  // in texturesByDescriptor
};

// Needs a live reference: get() is null once the texture has been deleted, and it is dereferenced
// here without a test.
uint32_t TextureReference::getTextureId() const { return get()->textureId; }

const TextureDescriptor& TextureReference::getDescriptor() const { return get()->descriptor; }

class TextureManager::Private {
public:
    // The remaining textures are deleted here, so the GL context must still be current when the
    // manager is destroyed.
    ~Private() { destroyAll(); }

    Texture* createTexture(const TextureDescriptor& descriptor);
    Texture* findUseableTexture(const TextureDescriptor& descriptor) const;
    Texture* findTextureByName(const std::string& name) const {
        auto found = texturesByName.find(name);
        return found != texturesByName.end() ? found->second : nullptr;
    }
    bool lockTextureWithName(Texture* texture, const std::string& name);
    void deleteTexture(Texture* texture);
    void destroyAll();

    std::list<Texture*> textures;                                     // every record, creation order; owned
    std::multimap<TextureDescriptor, Texture*> texturesByDescriptor;  // creation descriptor -> record
    std::map<std::string, Texture*> texturesByName;                   // locked names
    std::vector<Wm4::Vector2<int>> contextSizes{Wm4::Vector2<int>(0, 0)};  // never empty
};

// Allocates the storage without content and links the record into the list and the multimap. The
// record starts idle; requestTexture marks it as in use.
Texture* TextureManager::Private::createTexture(const TextureDescriptor& descriptor) {
    TextureStorage* storage = registeredStorage();
    std::unique_ptr<Texture> texture(new Texture());
    glGenTextures(1, &texture->textureId);
    // The binding of the descriptor's own target is saved and restored.
    GLenum bindingQuery = GL_TEXTURE_BINDING_2D;
    // GL keeps a separate binding for each target, so the query has to match the target that is
    // about to be bound. GL_TEXTURE_2D is covered by the initial value.
    switch (uint32_t(descriptor.target)) {
        case GL_TEXTURE_1D:
            bindingQuery = GL_TEXTURE_BINDING_1D;
            break;
        case GL_TEXTURE_3D:
            bindingQuery = GL_TEXTURE_BINDING_3D;
            break;
        case GL_TEXTURE_RECTANGLE:
            bindingQuery = GL_TEXTURE_BINDING_RECTANGLE;
            break;
        case GL_TEXTURE_CUBE_MAP:
            bindingQuery = GL_TEXTURE_BINDING_CUBE_MAP;
            break;
        case GL_TEXTURE_2D_ARRAY:
            bindingQuery = GL_TEXTURE_BINDING_2D_ARRAY;
            break;
        default:
            break;
    }
    GLint saved = 0;
    glGetIntegerv(bindingQuery, &saved);
    glBindTexture(descriptor.target, texture->textureId);
    // mipLevels is the index of the last level, not a count: 0 allocates one image, and 3 with a
    // width of 256 allocates 256, 128, 64 and 32. The bound of 32 keeps the shifts within the
    // width of an int.
    for (uint32_t level = 0; level <= descriptor.mipLevels && level < 32; ++level) {
        const int width = descriptor.width >> level;
        const int height = descriptor.height >> level;
        if (storage != nullptr) {
            storage->TexImage2D(texture->textureId, descriptor.target, int(level), descriptor.internalFormat,
                                width, height, 0, descriptor.externalFormat, descriptor.type, nullptr);
        } else {
            glTexImage2D(descriptor.target, GLint(level), GLint(descriptor.internalFormat), width, height, 0,
                         descriptor.externalFormat, descriptor.type, nullptr);
        }
    }
    // A filter of 0 means that none was asked for, and GL's own setting stays.
    if (descriptor.magFilter != 0) {
        glTexParameteri(descriptor.target, GL_TEXTURE_MAG_FILTER, GLint(descriptor.magFilter));
    }
    if (descriptor.minFilter != 0) {
        glTexParameteri(descriptor.target, GL_TEXTURE_MIN_FILTER, GLint(descriptor.minFilter));
    }
    glTexParameteri(descriptor.target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(descriptor.target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (descriptor.mipLevels != 0) {
        glTexParameteri(descriptor.target, GL_TEXTURE_BASE_LEVEL, 0);
        // GL otherwise expects the chain to continue down to 1 x 1, and a texture whose levels
        // stop earlier would be incomplete for mipmapped filtering.
        glTexParameteri(descriptor.target, GL_TEXTURE_MAX_LEVEL, GLint(descriptor.mipLevels));
    }
    glBindTexture(descriptor.target, GLuint(saved));

    Texture* record = texture.release();
    record->creationDescriptor = descriptor;
    record->descriptor = descriptor;
    // The level is an index into the context stack: with one context pushed on top of the bottom
    // one, new textures get level 1.
    record->contextLevel = contextSizes.size() - 1;
    record->handle = std::make_shared<Texture*>(record);
    record->position = textures.insert(textures.end(), record);
    // Inserting at the upper bound puts the record behind those with an equal descriptor, so the
    // search for an idle texture meets the oldest first.
    record->byDescriptor = texturesByDescriptor.insert(texturesByDescriptor.upper_bound(descriptor),
                                                       std::make_pair(descriptor, record));
    return record;
}

// Compares creation descriptors, so a later change of mode does not move a texture to another
// group. Returns null when every match is in use, and leaves marking the result to the caller.
Texture* TextureManager::Private::findUseableTexture(const TextureDescriptor& descriptor) const {
    auto range = texturesByDescriptor.equal_range(descriptor);
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second->inUse) {
            return it->second;
        }
    }
    return nullptr;
}

// A texture has at most one name and a name at most one texture. An empty name is refused because
// it stands for "not locked" in the record.
bool TextureManager::Private::lockTextureWithName(Texture* texture, const std::string& name) {
    if (name.empty()) {
        return false;
    }
    texture->inUse = true;
    if (!texture->name.empty()) {
        if (texture->name == name) {
            return true;
        }
        texturesByName.erase(texture->name);
    }
    auto found = texturesByName.find(name);
    if (found != texturesByName.end()) {
        Texture* previous = found->second;
        // The name moves to the new texture. If A holds "depth" and B is locked as "depth", A
        // becomes idle and nameless and may be handed out again, while references to A still reach
        // it.
        previous->inUse = false;
        previous->name.clear();
        found->second = texture;
    } else {
        texturesByName.emplace(name, texture);
    }
    texture->name = name;
    return true;
}

// Works on textures in use as well. The record is freed last because its iterators, name, cell and
// GL id are all needed to unlink it.
void TextureManager::Private::deleteTexture(Texture* texture) {
    if (texture == nullptr) {
        return;
    }
    texturesByDescriptor.erase(texture->byDescriptor);
    if (!texture->name.empty()) {
        texturesByName.erase(texture->name);
    }
    textures.erase(texture->position);
    *texture->handle = nullptr;
    TextureStorage* storage = registeredStorage();
    if (storage != nullptr) {
        storage->deleteTextures(1, &texture->textureId);
    } else {
        glDeleteTextures(1, &texture->textureId);
    }
    delete texture;
}

// Does not call deleteTexture, which would erase from the list being walked. The containers hold
// dangling pointers until they are cleared after the loop.
void TextureManager::Private::destroyAll() {
    TextureStorage* storage = registeredStorage();
    for (Texture* texture : textures) {
        *texture->handle = nullptr;
        if (storage != nullptr) {
            storage->deleteTextures(1, &texture->textureId);
        } else {
            glDeleteTextures(1, &texture->textureId);
        }
        delete texture;
    }
    textures.clear();
    texturesByDescriptor.clear();
    texturesByName.clear();
}

TextureManager::TextureManager() : d(new Private()) { d->contextSizes.reserve(64); }

TextureManager::~TextureManager() = default;

TextureReference TextureManager::requestTexture(const TextureDescriptor& descriptor) {
    Texture* texture = d->findUseableTexture(descriptor);
    if (texture == nullptr) {
        texture = d->createTexture(descriptor);
    }
    texture->inUse = true;
    return TextureReference(texture->handle);
}

// The hint is kept if it is still alive, has an equal current descriptor and is either static or
// idle. A dynamic texture that is still in use is refused, since somebody else may be writing to
// it.
TextureReference TextureManager::requestTextureHint(TextureReference hint,
                                                    const TextureDescriptor& descriptor) {
    Texture* texture = hint.get();
    if (texture != nullptr && (texture->descriptor.mode != TM_Dynamic || !texture->inUse) &&
        texture->descriptor == descriptor) {
        texture->inUse = true;
        return hint;
    }
    return requestTexture(descriptor);
}

// On a miss the reason is logged and an ordinary texture is returned, so the caller can go on but
// finds neither the named content nor the name on it.
TextureReference TextureManager::requestNamedTexture(const std::string& name,
                                                     const TextureDescriptor& descriptor) {
    Texture* texture = d->findTextureByName(name);
    if (texture == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "No registered texture named " << name;
    } else if (texture->descriptor != descriptor) {
        KX_LOG_CRITICAL(nullptr) << "Texture named \"" << name
                                 << "\" was not matching the expected description";
    } else if (!texture->inUse) {
        KX_LOG_CRITICAL(nullptr) << "Texture named \"" << name
                                 << "\" was not locked, and its content may have been altered";
    } else {
        return TextureReference(texture->handle);
    }
    return requestTexture(descriptor);
}

// Applies the same three conditions as requestNamedTexture, but a miss gives an empty reference,
// with no log entry and no new texture.
TextureReference TextureManager::tryRequestNamedTexture(const std::string& name,
                                                        const TextureDescriptor& descriptor) {
    Texture* texture = d->findTextureByName(name);
    if (texture == nullptr || texture->descriptor != descriptor || !texture->inUse) {
        return TextureReference();
    }
    return TextureReference(texture->handle);
}

void TextureManager::lockTextureWithName(TextureReference reference, const std::string& name) {
    if (Texture* texture = reference.get()) {
        d->lockTextureWithName(texture, name);
    }
}

// The GL object and the references stay; only the next matching request may now take the texture.
// A static texture has to go through makeDynamic before it can be released.
void TextureManager::releaseTexture(TextureReference reference) {
    Texture* texture = reference.get();
    if (texture == nullptr) {
        return;
    }
    if (texture->descriptor.mode == TM_Static) {
        KX_LOG_CRITICAL(nullptr) << "Attempt to release static texture";
        return;
    }
    texture->inUse = false;
    if (!texture->name.empty()) {
        d->texturesByName.erase(texture->name);
        texture->name.clear();
    }
}

void TextureManager::releaseAllDynamicTextures() {
    for (Texture* texture : d->textures) {
        if (texture->descriptor.mode == TM_Dynamic && texture->inUse) {
            // Releasing changes flags and names but not the list, so the loop may go on. Static
            // textures are filtered out above and cause no log entries.
            releaseTexture(TextureReference(texture->handle));
        }
    }
}

// From now on releases leave the texture alone, but a resize of its context or a configuration
// change still deletes it.
void TextureManager::makeStatic(TextureReference reference) {
    if (Texture* texture = reference.get()) {
        texture->descriptor.mode = TM_Static;
    }
}

void TextureManager::makeDynamic(TextureReference reference) {
    if (Texture* texture = reference.get()) {
        texture->descriptor.mode = TM_Dynamic;
    }
}

// Textures left at this level by an earlier context that was popped without a purge are sorted out
// here: those of the new size stay for reuse, and other context-sized ones are deleted.
void TextureManager::pushContext(const Wm4::Vector2<int>& size) {
    d->contextSizes.push_back(size);
    setCurrentContextSize(size);
}

void TextureManager::popContext(bool purge) {
    // The bottom context cannot be popped, which keeps the stack from ever being empty.
    if (d->contextSizes.size() <= 1) {
        return;
    }
    if (purge) {
        // No texture measures -1 x -1, so every context-sized texture of this level is deleted.
        // This must precede pop_back, because the level is taken from the top of the stack.
        setCurrentContextSize(Wm4::Vector2<int>(-1, -1));
    }
    d->contextSizes.pop_back();
}

void TextureManager::setCurrentContextSize(const Wm4::Vector2<int>& size) {
    d->contextSizes.back() = size;
    const size_t level = d->contextSizes.size() - 1;
    for (auto it = d->textures.begin(); it != d->textures.end();) {
        // The iterator moves on before the record may be deleted, since deletion erases its list
        // node.
        Texture* texture = *it++;
        // Both the level and the size decide: going from 1024 x 512 to 1024 x 768 deletes the
        // textures of this level made for the old height, even those in use, and leaves other
        // levels alone.
        if (texture->descriptor.contextSized && texture->contextLevel == level &&
            (texture->descriptor.width != size[0] || texture->descriptor.height != size[1])) {
            d->deleteTexture(texture);
        }
    }
}

// Static, locked and in-use textures go too, while the context stack keeps its sizes.
void TextureManager::clearTexturesOnConfChange() { d->destroyAll(); }

size_t TextureManager::getTextureCount() const { return d->textures.size(); }

bool TextureManager::isInUse(const TextureReference& reference) const {
    const Texture* texture = reference.get();
    return texture != nullptr && texture->inUse;
}

// The result refers to the record's own string, so it changes when the texture is released or
// renamed and ends with the record. The static string gives an empty reference something lasting
// to return.
const std::string& TextureManager::getTextureName(const TextureReference& reference) const {
    static const std::string empty;
    const Texture* texture = reference.get();
    return texture != nullptr ? texture->name : empty;
}

}  // namespace kx
