// glyph-codec: the status of a host call, as the module reports it.
//
// Node-API's own statuses keep their numbers; the list below is the only
// place they are written, and it gives the enumerators, their names (the
// `code` of a thrown Error) and how many there are. Node-free, so the host
// wrappers and the error reporting can both include it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace glyph_node {

// Node-API's statuses in the order of their numbers, from 0. The spelling is
// the host's: "Bigint" and "Arraybuffer" in two of them have a lower-case
// second word.
#define GLYPH_NODE_HOST_STATUSES(X) \
  X(Ok)                             \
  X(InvalidArg)                     \
  X(ObjectExpected)                 \
  X(StringExpected)                 \
  X(NameExpected)                   \
  X(FunctionExpected)               \
  X(NumberExpected)                 \
  X(BooleanExpected)                \
  X(ArrayExpected)                  \
  X(GenericFailure)                 \
  X(PendingException)               \
  X(Cancelled)                      \
  X(EscapeCalledTwice)              \
  X(HandleScopeMismatch)            \
  X(CallbackScopeMismatch)          \
  X(QueueFull)                      \
  X(Closing)                        \
  X(BigintExpected)                 \
  X(DateExpected)                   \
  X(ArrayBufferExpected)            \
  X(DetachableArraybufferExpected)  \
  X(WouldDeadlock)                  \
  X(NoExternalBuffersAllowed)

#define GLYPH_NODE_STATUS_ENUMERATOR(name) name,
#define GLYPH_NODE_STATUS_NAME(name) #name,

// 0 success, 1 to LAST_HOST_STATUS the host's failures, 1024 for any status
// this module does not know (a newer host's).
enum class CallStatus : std::uint32_t {
  GLYPH_NODE_HOST_STATUSES(GLYPH_NODE_STATUS_ENUMERATOR)
  Unknown = 1024,
};

inline constexpr auto HOST_STATUS_NAMES =
    std::to_array<std::string_view>({GLYPH_NODE_HOST_STATUSES(GLYPH_NODE_STATUS_NAME)});

#undef GLYPH_NODE_STATUS_NAME
#undef GLYPH_NODE_STATUS_ENUMERATOR
#undef GLYPH_NODE_HOST_STATUSES

// The highest status number the module knows: 22.
inline constexpr std::uint32_t LAST_HOST_STATUS =
    static_cast<std::uint32_t>(HOST_STATUS_NAMES.size() - 1);
static_assert(static_cast<std::uint32_t>(CallStatus::NoExternalBuffersAllowed) == LAST_HOST_STATUS);

// A raw host status: the known ones stay as they are, anything else is
// Unknown.
constexpr CallStatus status_from_raw(std::uint32_t raw) noexcept {
  return raw <= LAST_HOST_STATUS ? static_cast<CallStatus>(raw) : CallStatus::Unknown;
}

constexpr bool failed(CallStatus s) noexcept { return s != CallStatus::Ok; }

// The `code` text of a status: "StringExpected", ...; "Unknown" for 1024 and
// for any value outside the list.
constexpr std::string_view status_name(CallStatus status) noexcept {
  const auto code = static_cast<std::uint32_t>(status);
  return code <= LAST_HOST_STATUS ? HOST_STATUS_NAMES[code]
                                  : std::string_view("Unknown");
}

}  // namespace glyph_node
