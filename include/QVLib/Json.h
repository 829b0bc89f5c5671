// QVLib::Json: the jsoncpp library (Reader, Value, ...) under the foundation
// library's namespace. Nothing is added to it; see jsoncpp's documentation.
//
// Thread contract: jsoncpp's own (distinct values on distinct threads).
#pragma once

#include <json/json.h>

namespace QVLib {
namespace Json = ::Json;
}  // namespace QVLib
