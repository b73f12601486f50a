/*
 * Parses job type text through a name table into the enum, and formats a type for the log as its
 * text followed by its number in parentheses.
 */
#include "jobs/TaskwellType.h"

namespace tq {

const std::string __EnumTypeNameOf_TaskwellType = "tq::TaskwellType";
const kx::EnumNameTable<uint32_t> __EnumToStringMapOf_TaskwellType =
    kx::buildEnumNameTable<uint32_t>("export3d = 1, exportraster = 2, exportvector = 3");

bool TaskwellTypeFromString(const std::string& text, TaskwellType& type) {
    uint32_t value = 0;
    // A value above 0xFF is refused rather than cast; on failure type keeps its old value.
    if (!kx::parseEnumValueNames(text, __EnumToStringMapOf_TaskwellType, value) || value > 0xFF) return false;
    type = static_cast<TaskwellType>(value);
    return true;
}

std::string TaskwellTypeLogForm(TaskwellType type) {
    const TaskwellTypeHelper helper(type);
    return helper.getText() + " (" + std::to_string(static_cast<unsigned>(type)) + ")";
}

}  // namespace tq
