#pragma once
// Text helpers of the monitor windows and their web fragments: printf into a std::string and the
// {id, val} pair document that the monitor pages fetch. Names in HTML are escaped with EscapeMarkup.
#include <string>
#include <string_view>

class ZRFhttpresource;

namespace monitor {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The pair document: the reply in JSON data mode, an object holding the array "pair", one entry per
// Add, each but the last followed by a comma; End closes both.
class JsonPairs {
  public:
    explicit JsonPairs(ZRFhttpresource& reply);
    // `id` is the cell id without its "l"; `value` is escaped here.
    void Add(const std::string& id, const std::string& value);
    void End();

  private:
    void Flush(bool last);

    ZRFhttpresource& reply_;
    bool pending_ = false;
    std::string id_, value_;
};

}  // namespace monitor
