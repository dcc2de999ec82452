// The host platform's vendor-specific calls: 'MPcs' (descriptor JSON, bulk
// set and get of plain values) and 'MPEs' (refused: no MPE support).
//
// Bulk records come from the host in the processor's own byte order, at an
// address of the host's choosing: they are read and written with memcpy, so
// an unaligned record never faults (ARMv7 traps unaligned float loads).
#include <cmath>
#include <cstring>

#include "shell/JsonWriter.h"
#include "shell/Plugin.h"

namespace mpc {

namespace {

constexpr std::int32_t kDescriptor = 1;
constexpr std::int32_t kBulkSet = 2;
constexpr std::int32_t kBulkGet = 3;

const char* kindText(ParamKind kind) {
    switch (kind) {
    case ParamKind::Int:
        return "int";
    case ParamKind::Bool:
        return "bool";
    case ParamKind::Choice:
        return "choice";
    case ParamKind::Float:
    default:
        return "float";
    }
}

void writeParameter(std::string& out, std::int32_t index, const ParamInfo& p) {
    out += "{\"index\":";
    writeJsonNumber(out, index);
    out += ",\"id\":";
    writeJsonString(out, p.id);
    out += ",\"name\":";
    writeJsonString(out, p.name);
    out += ",\"unit\":";
    writeJsonString(out, p.unit);
    out += ",\"kind\":";
    writeJsonString(out, kindText(p.kind));
    out += ",\"min\":";
    writeJsonNumber(out, p.min);
    out += ",\"max\":";
    writeJsonNumber(out, p.max);
    out += ",\"default\":";
    writeJsonNumber(out, p.defaultValue);
    out += ",\"skew\":";
    writeJsonNumber(out, p.skew);
    out += ",\"log\":";
    writeJsonBool(out, p.log);
    out += ",\"decimals\":";
    writeJsonNumber(out, p.decimals);
    out += ",\"choices\":[";
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
        if (i > 0) out += ',';
        writeJsonString(out, p.choices[i]);
    }
    out += "]}";
}

void writeProgram(std::string& out, const Program& program) {
    out += "{\"name\":";
    writeJsonString(out, program.name);
    out += ",\"values\":[";
    for (std::size_t i = 0; i < program.values.size(); ++i) {
        if (i > 0) out += ',';
        writeJsonNumber(out, program.values[i]);
    }
    out += "]}";
}

} // namespace

// Host thread. Sub-command 1 allocates; 2 and 3 do not.
std::int32_t Plugin::hostSdkCall(std::int32_t subCommand, void* data) {
    if (data == nullptr) return 0;
    switch (subCommand) {
    case kDescriptor: {
        std::string& out = descriptorJson_;
        out.clear();
        out += "{\"sdkTools\":1,\"name\":";
        writeJsonString(out, name != nullptr ? name : "");
        out += ",\"vendor\":";
        writeJsonString(out, vendor != nullptr ? vendor : "");
        out += ",\"uniqueId\":";
        writeJsonUnsigned(out, uniqueId);
        out += ",\"version\":";
        writeJsonNumber(out, version);
        out += ",\"isInstrument\":";
        writeJsonBool(out, isInstrument);
        out += ",\"mpe\":";
        writeJsonBool(out, mpeEnabledParam >= 0);
        out += ",\"numInputs\":";
        writeJsonNumber(out, numInputs);
        out += ",\"numOutputs\":";
        writeJsonNumber(out, numOutputs);
        out += ",\"params\":[";
        for (std::size_t i = 0; i < params_.size(); ++i) {
            if (i > 0) out += ',';
            writeParameter(out, static_cast<std::int32_t>(i), params_[i]);
        }
        out += "],\"programs\":[";
        for (std::size_t i = 0; i < programs_.size(); ++i) {
            if (i > 0) out += ',';
            writeProgram(out, programs_[i]);
        }
        out += "]}";
        const char* text = out.c_str();
        std::memcpy(data, &text, sizeof text);
        return static_cast<std::int32_t>(out.size());
    }
    case kBulkSet: {
        const auto* record = static_cast<const unsigned char*>(data);
        std::int32_t count = 0;
        std::memcpy(&count, record, sizeof count);
        if (count != numParameters()) return 0;
        const unsigned char* plains = record + sizeof count;
        // A value that is not finite refuses the whole record before any cell
        // is written: a bulk set applies all values or none.
        for (std::int32_t i = 0; i < count; ++i) {
            float plain;
            std::memcpy(&plain, plains + sizeof(float) * static_cast<std::size_t>(i), sizeof plain);
            if (!std::isfinite(plain)) return 0;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            float plain;
            std::memcpy(&plain, plains + sizeof(float) * static_cast<std::size_t>(i), sizeof plain);
            storeNormalized(i, params_[static_cast<std::size_t>(i)].toNormalized(plain));
            parameterChanged(i, getPlain(i));
        }
        stateChanged.store(true, std::memory_order_release);
        return count;
    }
    case kBulkGet: {
        auto* record = static_cast<unsigned char*>(data);
        const std::int32_t count = numParameters();
        for (std::int32_t i = 0; i < count; ++i) {
            const float plain = getPlain(i);
            std::memcpy(record + sizeof(float) * static_cast<std::size_t>(i), &plain, sizeof plain);
        }
        return count;
    }
    default:
        return 0;
    }
}

// The plug-in declares no MPE support (mpeEnabledParam is -1): refused
// without touching the data or the plug-in.
std::int32_t Plugin::mpeSettingsCall(std::int32_t, void*) {
    return 0;
}

} // namespace mpc
