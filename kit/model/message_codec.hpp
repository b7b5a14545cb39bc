#pragma once

#include "kit/model/control.hpp"
#include "kit/model/json_value.hpp"
#include "kit/model/message.hpp"

#include <string>
#include <string_view>

namespace rede {

// Messages and controls as JSON bytes with sorted keys; absent fields are left out.
namespace MessageCodec {

std::string encode(const Message& message);
std::string encode(const Control& control);

JSONValue::Object toJSON(const Message& message);
JSONValue::Object toJSON(const Control& control);

// Reading checks types only, not what a kind requires. A present null reads as
// absent, unknown keys are ignored, and anything unreadable throws
// ProtocolError::malformed.
Message decodeMessage(std::string_view bytes);
Control decodeControl(std::string_view bytes);

Message messageFromJSON(const JSONValue::Object& object);
Control controlFromJSON(const JSONValue::Object& object);

} // namespace MessageCodec

} // namespace rede
