#pragma once
// The one place where socket errors (errno) become the Windows socket error numbers that the system's
// log texts and callers name (10054 connection reset, 10060 timed out ...).
#include <cstdint>

namespace os::net {

inline constexpr int32_t kWsaInterrupted = 10004;
inline constexpr int32_t kWsaWouldBlock = 10035;
inline constexpr int32_t kWsaConnectionAborted = 10053;
inline constexpr int32_t kWsaConnectionReset = 10054;
inline constexpr int32_t kWsaNotConnected = 10057;
inline constexpr int32_t kWsaTimedOut = 10060;
inline constexpr int32_t kWsaConnectionRefused = 10061;
inline constexpr int32_t kWsaIoPending = 997;

// The Windows socket error number for an errno value; 0 stays 0, an errno without counterpart maps to
// 10000 + errno so that it still shows in logs.
int32_t wsaErrorFromErrno(int error);
// The same for the calling thread's errno.
int32_t lastSocketError();

}  // namespace os::net
