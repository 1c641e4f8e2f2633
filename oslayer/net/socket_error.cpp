/*
 * Translates errno values into Windows socket error numbers through one switch that keeps no
 * state. lastSocketError feeds it the current errno, so it has to be called right after the failed
 * call, before anything else can change that value.
 */
#include "oslayer/net/socket_error.h"

#include <cerrno>

namespace os::net {

int32_t wsaErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return kWsaInterrupted;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here as well and a case
        // of its own would not compile. A non-blocking call that finds nothing to do is thus also
        // reported as timed out.
        case EAGAIN:
            return kWsaTimedOut;  // a receive or send time-out (SO_RCVTIMEO / SO_SNDTIMEO)
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case EOPNOTSUPP:
            return 10045;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return kWsaConnectionAborted;
        case ECONNRESET:
            return kWsaConnectionReset;
        // Gives the same number as ECONNRESET, so callers cannot tell a failed send from a reset
        // by the number alone.
        case EPIPE:
            return kWsaConnectionReset;  // a send on a connection the peer closed
        case ENOBUFS:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return kWsaNotConnected;
        case ESHUTDOWN:
            return 10058;
        case ETIMEDOUT:
            return kWsaTimedOut;
        case ECONNREFUSED:
            return kWsaConnectionRefused;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        default:
            // ENOENT, which is 2 on Linux, becomes 10002.
            return 10000 + error;
    }
}

int32_t lastSocketError() {
    return wsaErrorFromErrno(errno);
}

}  // namespace os::net
