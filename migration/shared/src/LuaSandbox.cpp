// Lua errors unwind with longjmp: the protected bodies below keep no C++ object with a destructor
// on their own frames; what they build lives in the Run record.
#include "migration/shared/LuaSandbox.h"

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/kxIoDevice.h"
#include "gravik/kxJsonParse.h"

namespace tq::migration::shared {

// The device the result's writer hands its text to, in blocks: at most the result cap, in a buffer
// counted in the state's memory (Run::memoryUsed) so that the state and the text together stay
// within the memory cap. A block that would pass either fails the device, and writeValue raises the
// error at its next check. The charge is given back when the text leaves the sandbox.
class ResultText final : public kx::kxIoDevice {
public:
    explicit ResultText(LuaSandbox::Run& run) : kx::kxIoDevice(Write), mRun(run) {}
    ~ResultText() override { release(); }

    size_t readBytes(char*, size_t) override { return 0; }
    bool atEnd() const override { return true; }
    size_t writeBytes(const char* data, size_t size) override {
        std::string& text = mRun.output;
        if (hasDeviceError()) return 0;
        if (size > mRun.limits.resultCapBytes - text.size()) {
            mTooLong = true;
            setDeviceError("the result is too long");
            return 0;
        }
        if (size > text.capacity() - text.size() && !grow(text.size() + size)) {
            mRun.memoryRefused = true;
            setDeviceError("the memory cap is reached");
            return 0;
        }
        text.append(data, size);
        return size;
    }

    bool tooLong() const { return mTooLong; }
    // Gives the text's charge back (the text itself stays in Run::output).
    void release() {
        mRun.memoryUsed -= mCharged;
        mCharged = 0;
    }

private:
    // Doubles the capacity (at least to needed, at most to the cap); the old and the new block both
    // count while the text moves.
    bool grow(size_t needed) {
        std::string& text = mRun.output;
        const size_t cap = mRun.limits.resultCapBytes;
        size_t wanted = text.capacity() < cap / 2 ? 2 * text.capacity() : cap;
        if (wanted < needed) wanted = needed;
        if (wanted < kFirstBlock) wanted = kFirstBlock < cap ? kFirstBlock : cap;
        const size_t memoryCap = mRun.limits.memoryCapBytes;
        if (mRun.memoryUsed > memoryCap || wanted > memoryCap - mRun.memoryUsed) return false;
        // No exception may cross the Lua frames of the call.
        try {
            text.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return false;
        }
        mRun.memoryUsed = mRun.memoryUsed - mCharged + text.capacity();
        mCharged = text.capacity();
        return true;
    }

    static constexpr size_t kFirstBlock = 4096;
    LuaSandbox::Run& mRun;
    size_t mCharged = 0;  // bytes of Run::memoryUsed that are the text's
    bool mTooLong = false;
};

namespace {

constexpr int kHookStep = 1000;         // instructions between two budget checks
constexpr int kMaxDepth = 512;          // nesting of a written value (catches cycles too)
constexpr size_t kMaxErrorText = 1024;  // of a script's error message, in the log and the result
constexpr const char* kNullKey = "kx.json.null";
constexpr const char* kArrayKey = "kx.json.array";
constexpr const char* kDroppedLine = "(further output dropped: the script printed its limit)\n";
// Where callBody keeps json.null and the array mark for writeValue.
constexpr int kNullSlot = 1;
constexpr int kMarkSlot = 2;

LuaSandbox::Run* runOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<LuaSandbox::Run*>(ud);
}

void* capAllocator(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* run = static_cast<LuaSandbox::Run*>(ud);
    const size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        run->memoryUsed -= old;
        return nullptr;
    }
    if (nsize > old && run->memoryUsed + (nsize - old) > run->limits.memoryCapBytes) {
        run->memoryRefused = true;
        return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (block == nullptr) return nullptr;
    run->memoryUsed = run->memoryUsed - old + nsize;
    return block;
}

// Once the budget is spent every later check raises again, and the guarded pcall and xpcall pass
// the error on: the script cannot go on past it.
void countHook(lua_State* L, lua_Debug*) {
    LuaSandbox::Run* run = runOf(L);
    run->instructionsUsed += kHookStep;
    if (run->instructionsUsed > run->limits.instructionBudget) {
        run->budgetExceeded = true;
        luaL_error(L, "instruction budget exceeded");
    }
}

// The message handler given to xpcall (upvalue 1). The budget's error comes from the count hook,
// which leaves the hooks off until the error unwinds: the handler would then run unchecked, so it is
// not called for that error.
int guardedMessageHandler(lua_State* L) {
    if (runOf(L)->budgetExceeded) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// pcall or xpcall of the base library (upvalue 1), which catch every error; the spent budget is
// raised again past them. xpcall's handler goes through guardedMessageHandler.
int guardedProtectedCall(lua_State* L, bool withHandler) {
    if (withHandler && lua_type(L, 2) == LUA_TFUNCTION) {
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, guardedMessageHandler, 1);
        lua_replace(L, 2);
    }
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    if (runOf(L)->budgetExceeded) luaL_error(L, "instruction budget exceeded");
    return lua_gettop(L);
}
int guardedPcall(lua_State* L) { return guardedProtectedCall(L, false); }
int guardedXpcall(lua_State* L) { return guardedProtectedCall(L, true); }

// setmetatable of the base library (upvalue 1) without finalizers: they run with the hooks off,
// where neither the budget nor an error can stop them.
int guardedSetmetatable(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL) luaL_error(L, "a metatable with __gc is refused");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// Appends what the run's print allowance leaves of text; the text that spends it is followed by a
// line saying so.
void appendPrinted(LuaSandbox::Run& run, const char* text, size_t size) {
    if (run.printLeft == 0) return;
    const size_t kept = size < run.printLeft ? size : run.printLeft;
    run.printed.append(text, kept);
    run.printLeft -= kept;
    if (run.printLeft > 0) return;
    if (!run.printed.empty() && run.printed.back() != '\n') run.printed.push_back('\n');
    run.printed.append(kDroppedLine);
}

// print of the base library, into the run's text (the caller logs it).
int boundedPrint(lua_State* L) {
    LuaSandbox::Run* run = runOf(L);
    const int count = lua_gettop(L);
    for (int i = 1; i <= count && run->printLeft > 0; ++i) {
        size_t size = 0;
        const char* text = luaL_tolstring(L, i, &size);
        if (i > 1) appendPrinted(*run, "\t", 1);
        appendPrinted(*run, text, size);
        lua_pop(L, 1);
    }
    appendPrinted(*run, "\n", 1);
    return 0;
}

int jsonArray(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_newtable(L);
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kArrayKey);
    lua_setmetatable(L, 1);
    return 1;
}

// Whether the value at index has the array mark at markIndex as its metatable (both absolute).
bool hasArrayMark(lua_State* L, int index, int markIndex) {
    if (!lua_getmetatable(L, index)) return false;
    const bool marked = lua_rawequal(L, -1, markIndex);
    lua_pop(L, 1);
    return marked;
}

int jsonIsArray(lua_State* L) {
    bool marked = false;
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_getfield(L, LUA_REGISTRYINDEX, kArrayKey);
        marked = hasArrayMark(L, 1, lua_gettop(L));
    }
    lua_pushboolean(L, marked);
    return 1;
}

int openLibraries(lua_State* L) {
    const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},
                                  {LUA_STRLIBNAME, luaopen_string},
                                  {LUA_TABLIBNAME, luaopen_table},
                                  {LUA_MATHLIBNAME, luaopen_math},
                                  {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    for (const char* name : {"load", "loadfile", "dofile", "require"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "pcall");
    lua_pushcclosure(L, guardedPcall, 1);
    lua_setglobal(L, "pcall");
    lua_getglobal(L, "xpcall");
    lua_pushcclosure(L, guardedXpcall, 1);
    lua_setglobal(L, "xpcall");
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, guardedSetmetatable, 1);
    lua_setglobal(L, "setmetatable");
    lua_pushcfunction(L, boundedPrint);
    lua_setglobal(L, "print");
    lua_newtable(L);  // json.null: a unique value
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kNullKey);
    lua_newtable(L);  // the array mark, out of the scripts' reach (getmetatable gives its name)
    lua_pushliteral(L, "json.array");
    lua_setfield(L, -2, "__name");
    lua_pushliteral(L, "json.array");
    lua_setfield(L, -2, "__metatable");
    lua_setfield(L, LUA_REGISTRYINDEX, kArrayKey);
    lua_createtable(L, 0, 3);
    lua_insert(L, -2);
    lua_setfield(L, -2, "null");
    lua_pushcfunction(L, jsonArray);
    lua_setfield(L, -2, "array");
    lua_pushcfunction(L, jsonIsArray);
    lua_setfield(L, -2, "isarray");
    lua_setglobal(L, "json");
    return 0;
}

// In callBody: json.null and the array mark at their slots.
void pushValue(lua_State* L, const rapidjson::Value& value) {
    luaL_checkstack(L, 4, "document nested too deeply");
    switch (value.GetType()) {
        case rapidjson::kNullType:
            lua_pushvalue(L, kNullSlot);
            return;
        case rapidjson::kFalseType:
            lua_pushboolean(L, 0);
            return;
        case rapidjson::kTrueType:
            lua_pushboolean(L, 1);
            return;
        case rapidjson::kNumberType:
            if (value.IsInt64()) {
                lua_pushinteger(L, static_cast<lua_Integer>(value.GetInt64()));
            } else {
                lua_pushnumber(L, value.GetDouble());
            }
            return;
        case rapidjson::kStringType:
            lua_pushlstring(L, value.GetString(), value.GetStringLength());
            return;
        case rapidjson::kArrayType: {
            lua_createtable(L, static_cast<int>(value.Size()), 0);
            lua_Integer i = 0;
            for (const rapidjson::Value& item : value.GetArray()) {
                pushValue(L, item);
                lua_rawseti(L, -2, ++i);
            }
            lua_pushvalue(L, kMarkSlot);
            lua_setmetatable(L, -2);
            return;
        }
        case rapidjson::kObjectType:
            lua_createtable(L, 0, static_cast<int>(value.MemberCount()));
            for (const auto& member : value.GetObject()) {
                lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
                pushValue(L, member.value);
                lua_rawset(L, -3);
            }
            return;
    }
}

// Length n when the table at index (absolute) is an array: marked, or unmarked with keys exactly
// 1..n (n > 0). -1 for an object. In callBody (the mark at its slot).
lua_Integer arrayLength(lua_State* L, int index) {
    const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, index));
    if (hasArrayMark(L, index, kMarkSlot)) return length;
    if (length == 0) return -1;
    lua_Integer keys = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);
        if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 1 || lua_tointeger(L, -1) > length) {
            lua_pop(L, 1);
            return -1;
        }
        ++keys;
    }
    return keys == length ? length : -1;
}

void raiseTooLong(lua_State* L, const LuaSandbox::Run& run) {
    luaL_error(L, "the result is longer than %I bytes", static_cast<lua_Integer>(run.limits.resultCapBytes));
}

// Raises the error of a text the device refused.
void checkText(lua_State* L, const LuaSandbox::Run& run) {
    if (!run.writer->failed()) return;
    if (run.text->tooLong()) raiseTooLong(L, run);
    luaL_error(L, "the result does not fit in the memory cap");  // reported as the memory cap
}

// Bytes of text as a JSON string: the quotes, and '"', '\\' and the control characters escaped as
// the writer does (\b \f \n \r \t, else \u00XX).
size_t jsonStringSize(const char* text, size_t size) {
    size_t total = size + 2;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            total += 1;
        } else if (c < 0x20) {
            total += 5;
        }
    }
    return total;
}

// A string or key that would take the text past the cap is refused before it is written: the
// device would refuse it too, but only after the writer had escaped every byte of it.
void checkStringFits(lua_State* L, const LuaSandbox::Run& run, const char* text, size_t size) {
    const uint64_t written = run.writer->size();
    const size_t cap = run.limits.resultCapBytes;
    if (written > cap || jsonStringSize(text, size) > cap - written) raiseTooLong(L, run);
}

// In callBody (json.null and the array mark at their slots).
void writeValue(lua_State* L, int index, kx::json::JsonWriter& writer, int depth) {
    luaL_checkstack(L, 4, "result nested too deeply");
    // A table met again is written again: shared subtables could grow the text far past the
    // state's own memory. The device bounds the text; the check at every value stops the walk.
    const LuaSandbox::Run* run = runOf(L);
    checkText(L, *run);
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            writer.boolean(lua_toboolean(L, index) != 0);
            return;
        case LUA_TNUMBER:
            if (lua_isinteger(L, index)) {
                writer.integer(static_cast<int64_t>(lua_tointeger(L, index)));
            } else {
                const double number = lua_tonumber(L, index);
                if (!std::isfinite(number)) luaL_error(L, "the result holds a number JSON cannot carry");
                writer.real(number);
            }
            return;
        case LUA_TSTRING: {
            size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            if (!kx::json::IsValidUtf8(text, size))
                luaL_error(L, "the result holds a string that is not UTF-8");
            checkStringFits(L, *run, text, size);
            writer.string(std::string_view(text, size));
            return;
        }
        case LUA_TTABLE:
            break;
        default:
            luaL_error(L, "the result holds a %s, which JSON cannot carry", luaL_typename(L, index));
            return;
    }
    if (depth >= kMaxDepth) luaL_error(L, "the result is nested deeper than %d levels", kMaxDepth);
    if (lua_rawequal(L, kNullSlot, index)) {
        writer.null();
        return;
    }
    const lua_Integer length = arrayLength(L, index);
    if (length >= 0) {
        writer.startArray();
        for (lua_Integer i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                lua_pushvalue(L, kNullSlot);
            }
            writeValue(L, lua_gettop(L), writer, depth + 1);
            lua_pop(L, 1);
        }
        writer.endArray();
        return;
    }
    writer.startObject();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (lua_type(L, -2) != LUA_TSTRING)
            luaL_error(L, "the result holds an object key that is not a string");
        size_t size = 0;
        const char* key = lua_tolstring(L, -2, &size);
        if (!kx::json::IsValidUtf8(key, size)) luaL_error(L, "the result holds a key that is not UTF-8");
        checkStringFits(L, *run, key, size);
        writer.key(std::string_view(key, size));
        writeValue(L, lua_gettop(L), writer, depth + 1);
        lua_pop(L, 1);
    }
    writer.endObject();
}

int loadBody(lua_State* L) {
    LuaSandbox::Run* run = runOf(L);
    if (luaL_loadbufferx(L, run->script->data(), run->script->size(), "=script", "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_call(L, 0, 1);
    if (lua_type(L, -1) != LUA_TFUNCTION) luaL_error(L, "the script does not return a function");
    run->scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

int callBody(lua_State* L) {
    LuaSandbox::Run* run = runOf(L);
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, kNullKey);   // kNullSlot
    lua_getfield(L, LUA_REGISTRYINDEX, kArrayKey);  // kMarkSlot
    lua_rawgeti(L, LUA_REGISTRYINDEX, run->scriptRef);
    pushValue(L, *run->input);
    lua_pushlstring(L, run->id->data(), run->id->size());
    lua_pushinteger(L, run->kind);
    lua_call(L, 3, 1);
    const int result = lua_gettop(L);
    const bool object = lua_type(L, result) == LUA_TTABLE && !lua_rawequal(L, kNullSlot, result) &&
                        arrayLength(L, result) < 0;
    if (!object) luaL_error(L, "the result is not one JSON object");
    writeValue(L, result, *run->writer, 0);
    run->writer->flush();
    checkText(L, *run);
    return 0;
}

}  // namespace

LuaSandbox::LuaSandbox(const MetadataDocScriptLimits& limits) {
    mRun.limits = limits;
    mRun.printed.reserve(limits.printCapBytes + 1 + std::strlen(kDroppedLine));
    mRun.printLeft = limits.printCapBytes;
    mState = lua_newstate(capAllocator, &mRun);
    if (mState != nullptr) lua_sethook(mState, countHook, LUA_MASKCOUNT, kHookStep);
}

LuaSandbox::~LuaSandbox() {
    if (mState != nullptr) lua_close(mState);
}

bool LuaSandbox::protectedRun(int (*body)(lua_State*), std::string& error) {
    mRun.instructionsUsed = 0;
    mRun.budgetExceeded = false;
    mRun.memoryRefused = false;
    lua_settop(mState, 0);
    lua_pushcfunction(mState, body);
    const int status = lua_pcall(mState, 0, 0, 0);
    if (status == LUA_OK) return true;
    if (mRun.budgetExceeded) {
        error = "instruction budget of " + std::to_string(mRun.limits.instructionBudget) + " exceeded";
    } else if (status == LUA_ERRMEM || mRun.memoryRefused) {
        error = "memory cap of " + std::to_string(mRun.limits.memoryCapBytes) + " bytes reached";
    } else {
        size_t size = 0;
        const char* message = lua_tolstring(mState, -1, &size);
        if (message == nullptr) {
            error = "the script raised an error that is not a text";
        } else {
            error.assign(message, size < kMaxErrorText ? size : kMaxErrorText);
            if (size > kMaxErrorText) error += "...";
        }
    }
    lua_settop(mState, 0);
    lua_gc(mState, LUA_GCCOLLECT);
    return false;
}

std::string LuaSandbox::takePrinted() {
    std::string text = mRun.printed;
    mRun.printed.clear();
    return text;
}

bool LuaSandbox::load(const std::string& scriptText, std::string& error) {
    if (mState == nullptr) {
        error = "cannot create a Lua state";
        return false;
    }
    if (!protectedRun(openLibraries, error)) return false;
    mRun.script = &scriptText;
    const bool ok = protectedRun(loadBody, error);
    mRun.script = nullptr;
    return ok;
}

bool LuaSandbox::call(const rapidjson::Value& document, const std::string& id, int kind, std::string& output,
                      std::string& error) {
    mRun.input = &document;
    mRun.id = &id;
    mRun.kind = kind;
    std::string().swap(mRun.output);
    mRun.text = std::make_unique<ResultText>(mRun);
    mRun.writer = std::make_unique<kx::json::JsonWriter>(*mRun.text);
    const bool ok = protectedRun(callBody, error);
    mRun.writer.reset();
    mRun.text.reset();
    if (ok) output.swap(mRun.output);
    std::string().swap(mRun.output);
    mRun.input = nullptr;
    mRun.id = nullptr;
    return ok;
}

}  // namespace tq::migration::shared
