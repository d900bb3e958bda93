/*
 * Serves body bytes from memory or from a callback that appends pieces on demand, with Fill
 * calling it until the wanted byte is ready or the data ends.
 */
#include "retained/xfile/XFileBody.h"

#include "retained/xfile/XFileTokenizer.h"

#include <utility>

XFileBody::XFileBody(std::span<const std::uint8_t> whole)
    : data_(whole.data()), ready_(whole.size()), bound_(whole.size())
{
}

XFileBody::XFileBody(std::size_t bound, NextPiece next) : next_(std::move(next)), bound_(bound), ended_(false)
{
    owned_.reserve(bound);
    data_ = owned_.data();
}

bool XFileBody::Fill(std::size_t pos)
{
    if (ended_)
        return false;
    while (!ended_ && pos >= owned_.size()) {
        if (!next_(owned_)) {
            ended_ = true;
            break;
        }
        // Growing past the reserved room would move the buffer and leave every pointer handed out
        // dangling.
        if (owned_.size() > bound_ || owned_.data() != data_)
            throw XFileError("body longer than its bound");
    }
    ready_ = owned_.size();
    return pos < ready_;
}
