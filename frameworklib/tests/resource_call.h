#pragma once
// A resource called as the server calls it, for the resources' tests.
#include <gtest/gtest.h>

#include <string>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/tests/memory_source.h"

// The reply of a resource to one request, and the handler's result.
struct Answer {
    int result = 0;
    std::string body;
    std::string type;
};

// The reply to a request as it arrives (request line, head and body) from a user of `level`.
inline Answer Call(ZRFhttpresource& resource, const std::string& received, int level) {
    HttpRequest request;
    MemorySource in(received);
    EXPECT_TRUE(request.Read(in));
    request.level = static_cast<int8_t>(level);
    Answer answer;
    answer.result = resource.Handle(request);
    answer.body = resource.Reply();
    answer.type = resource.ContentType();
    resource.Reset();
    return answer;
}

// The reply to a GET of `path` from a user of `level`.
inline Answer Get(ZRFhttpresource& resource, const std::string& path, int level = 5) {
    return Call(resource, "GET " + path + " HTTP/1.1\r\n\r\n", level);
}

// The reply to a POST of `body` with its content type.
inline Answer Post(ZRFhttpresource& resource, const std::string& path, const std::string& type,
                   const std::string& body, int level) {
    return Call(resource,
                "POST " + path + " HTTP/1.1\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                level);
}
