// Derived shaders: variants of registered shaders with a define text after the version line, their
// reloading, and the item-based pass list.
#include <iostream>

#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {
const char* const kNoParent =
    "\nkxShaderMgr::create : cannot create shader because parent has not been created";
}

// When name is already registered, the other arguments are ignored, even if they differ from those
// it was built with.
kxShader* kxShaderMgr::createShader(const std::string& name, const std::string& parentName,
                                    const std::string& defines, int glslVersion) {
    if (kxShader* existing = get(name)) {
        return existing;
    }
    kxShader* parent = get(parentName);
    if (parent == nullptr) {
        return nullptr;
    }
    return create(name, defines, parent, glslVersion);
}

kxShader* kxShaderMgr::create(const std::string& name, const std::string& defines, kxShader* parent,
                              int glslVersion) {
    // Checked before the allocation, because update returns on a null parent without taking the
    // shader over. After that, update either registers the new shader or deletes it, so the caller
    // never owns the result.
    if (parent == nullptr) {
        std::cerr << kNoParent;
        return nullptr;
    }
    return update(new kxShader(name), name, defines, parent, glslVersion);
}

// Only a directive at the very first character counts; a blank or comment before it means no
// match. "#version 330\nvoid main(){}" returns "#version 330\n" and leaves "void main(){}".
std::string kxShaderMgr::manageVersion(std::string& source) {
    static const std::string kVersion = "#version";
    if (source.compare(0, kVersion.size(), kVersion) != 0) {
        return std::string();
    }
    const size_t end = source.find('\n');
    std::string line = source.substr(0, end);
    source.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    return line + "\n";
}

kxShader* kxShaderMgr::update(kxShader* shader, const std::string& name, const std::string& defines,
                              kxShader* parent, int glslVersion) {
    if (parent == nullptr) {
        std::cerr << kNoParent;
        return nullptr;
    }
    // Copies, because manageVersion cuts the version line out of its argument and the parent must
    // keep its sources.
    std::string vertex = parent->vertexSource;
    std::string geometry = parent->geometrySource;
    std::string fragment = parent->fragmentSource;
    shader->setAdditionalInfo(defines);
    shader->parentShaderName = parent->shaderName;
    shader->vertexFileName = name + "_autogen_vert";
    shader->geometryFileName.clear();
    shader->fragmentFileName = name + "_autogen_frag";
    std::string vertexLine = manageVersion(vertex);
    std::string geometryLine = manageVersion(geometry);
    std::string fragmentLine = manageVersion(fragment);
    // A positive version replaces the line of each stage, also where the parent had none; 0 keeps
    // the parent's own lines.
    if (glslVersion > 0) {
        vertexLine = geometryLine = fragmentLine = "#version " + std::to_string(glslVersion) + "\n";
    }
    const std::string& block = shader->additionalInfo;
    // GLSL accepts only blanks and comments ahead of #version, so the block goes between the
    // version line and the body.
    shader->vertexSource = vertexLine + block + vertex;
    shader->fragmentSource = fragmentLine + block + fragment;
    // Without a geometry body the stage stays empty; otherwise the version line and block alone
    // would look like a geometry stage.
    shader->geometrySource = geometry.empty() ? std::string() : geometryLine + block + geometry;
    shader->updateFromSourceCode(shader->vertexSource, shader->geometrySource, shader->fragmentSource,
                                 shaderFolder, parent, this, compileCheck, linkCheck, validateCheck);
    // A free name takes the shader over. If the name already belongs to this same shader, as when
    // updateShaderCode rebuilds a child, the registry needs no change.
    if (shaders.count(name) == 0) {
        // Variants are cleaned with the custom shaders only when their name says so.
        customShaders[name] = name.find("custom") != std::string::npos;
        shaders[name].reset(shader);
    } else if (shaders[name].get() != shader) {
        // The name is taken by another shader: the registry stays as it is and keeps no stray copy.
        delete shader;
        return shaders[name].get();
    }
    return shader;
}

void kxShaderMgr::updateShaderCode(const std::string& name) {
    const kxShader* named = get(name);
    if (named == nullptr) {
        return;
    }
    // Copies, since the named shader can itself be reloaded in the loop below while its names are
    // still being compared.
    const std::string files[3] = {named->vertexFileName, named->geometryFileName, named->fragmentFileName};
    std::vector<kxShader*> reloaded;
    for (auto& [shaderName, shader] : shaders) {
        // Derived shaders take their sources from a parent and carry generated file names, so they
        // are left to the second loop.
        if (!shader->parentShaderName.empty()) continue;
        const std::string* own[3] = {&shader->vertexFileName, &shader->geometryFileName,
                                     &shader->fragmentFileName};
        bool shares = false;
        // Names are compared stage by stage, so a vertex file matches only another vertex file.
        for (int i = 0; i < 3; ++i) shares |= !files[i].empty() && *own[i] == files[i];
        if (!shares) continue;
        reloaded.push_back(shader.get());
        shader->loadFromFiles(shader->vertexFileName, shader->geometryFileName, shader->fragmentFileName, "",
                              this, compileCheck, linkCheck, validateCheck, shaderFolder, nullptr);
    }
    if (reloaded.empty()) {
        return;
    }
    // Runs after every reload, so children are composed from the new parent sources. Each child is
    // updated under its own registered name, which adds no entry to the map being walked.
    for (auto& [shaderName, shader] : shaders) {
        for (kxShader* parent : reloaded) {
            if (shader->parentShaderName != parent->shaderName) continue;
            // A copy, because update passes this text to setAdditionalInfo on the very shader it
            // comes from.
            const std::string defines = shader->additionalInfo;
            update(shader.get(), shader->shaderName, defines, parent, 0);
            break;
        }
    }
}

// The id is an index into the list. Entries emptied by cleanCustomMap are skipped but not reused,
// so a shader registered again under such a name gets a new id.
uint32_t kxShaderMgr::registerItemBasedPassShader(const std::string& name) {
    for (size_t i = 0; i < itemBasedPassShaders.size(); ++i) {
        if (itemBasedPassShaders[i] != nullptr && itemBasedPassShaders[i]->getShaderName() == name)
            return static_cast<uint32_t>(i);
    }
    kxShader* shader = get(name);
    if (shader == nullptr) {
        return 0xFFFFFFFFu;
    }
    // Both lists grow together, so one id selects the shader and its cache; with two entries
    // present, the new id is 2.
    itemBasedPassShaders.push_back(shader);
    itemBasedPassShaderCaches.emplace_back();
    return static_cast<uint32_t>(itemBasedPassShaders.size() - 1);
}

}  // namespace kx
