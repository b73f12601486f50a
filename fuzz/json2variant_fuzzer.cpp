// Drives kx::json::Json2Variant::LoadFromString and Convert (what it reads it writes, and reads back to
// the same text), and kx::json::ParseJsonDocument and CheckJsonObjectText, which must agree: a text
// is one object for the checker exactly when the parser reads it as an object.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kx::kxVariant value;
    std::string error;
    if (kx::json::Json2Variant::LoadFromString(text, value, error)) {
        std::string once, twice;
        if (!kx::json::Json2Variant::Convert(value, once, false)) __builtin_trap();
        kx::kxVariant again;
        if (!kx::json::Json2Variant::LoadFromString(once, again, error)) __builtin_trap();
        if (!kx::json::Json2Variant::Convert(again, twice, false) || twice != once) __builtin_trap();
        std::string pretty;
        (void)kx::json::Json2Variant::Convert(value, pretty, true);
    }
    rapidjson::Document document;
    const bool parsed = kx::json::ParseJsonDocument(document, text.data(), text.size(), &error);
    const bool object = kx::json::CheckJsonObjectText(text.data(), text.size(), &error);
    if (object != (parsed && document.IsObject())) __builtin_trap();
    return 0;
}
