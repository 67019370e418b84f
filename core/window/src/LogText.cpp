#include "tamo/LogText.h"

#include <algorithm>
#include <cstring>

namespace tamo {

struct TLogText::Chunk {
    std::size_t size = 0;
    char data[kChunkSize];
};

TLogText::TLogText() {
    lineStarts_.push_back(0);
}

TLogText::~TLogText() = default;

std::size_t TLogText::ChunkOf(std::size_t pos) const {
    // The chunk holding pos; for pos == size_, the last one.
    auto it = std::upper_bound(chunkStarts_.begin(), chunkStarts_.end(), pos);
    return static_cast<std::size_t>(it - chunkStarts_.begin()) - 1;
}

char TLogText::At(std::size_t pos) const {
    const std::size_t chunk = ChunkOf(pos);
    return chunks_[chunk]->data[pos - chunkStarts_[chunk]];
}

std::size_t TLogText::CopyOut(std::size_t pos, std::size_t count, char* dest) const {
    if (pos >= size_)
        return 0;
    count = std::min(count, size_ - pos);
    std::size_t chunk = ChunkOf(pos);
    std::size_t local = pos - chunkStarts_[chunk];
    std::size_t copied = 0;
    while (copied < count) {
        const Chunk& c = *chunks_[chunk];
        const std::size_t take = std::min(count - copied, c.size - local);
        std::memcpy(dest + copied, c.data + local, take);
        copied += take;
        ++chunk;
        local = 0;
    }
    return copied;
}

void TLogText::Read(std::size_t pos, std::size_t count, std::string& out) const {
    out.clear();
    if (pos >= size_)
        return;
    out.resize(std::min(count, size_ - pos));
    CopyOut(pos, out.size(), &out[0]);
}

std::string TLogText::Substr(std::size_t pos, std::size_t count) const {
    std::string out;
    Read(pos, count, out);
    return out;
}

std::size_t TLogText::LineEnd(std::size_t line) const {
    return line + 1 < lineStarts_.size() ? lineStarts_[line + 1] - 2 : size_;
}

std::size_t TLogText::LineOf(std::size_t pos) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    return static_cast<std::size_t>(it - lineStarts_.begin()) - 1;
}

void TLogText::RestartChunksFrom(std::size_t chunk) {
    chunkStarts_.resize(chunks_.size());
    std::size_t start = chunk == 0 ? 0 : chunkStarts_[chunk - 1] + chunks_[chunk - 1]->size;
    for (std::size_t i = chunk; i < chunks_.size(); ++i) {
        chunkStarts_[i] = start;
        start += chunks_[i]->size;
    }
}

void TLogText::AppendBytes(std::string_view text) {
    while (!text.empty()) {
        if (chunks_.empty() || chunks_.back()->size == kChunkSize) {
            // Every step that can fail comes before the first change.
            std::unique_ptr<Chunk> chunk(new Chunk);  // left uninitialised: only its used part is read
            chunkStarts_.reserve(chunks_.size() + 1);
            chunks_.push_back(std::move(chunk));
            chunkStarts_.push_back(size_);
        }
        Chunk& last = *chunks_.back();
        const std::size_t take = std::min(text.size(), kChunkSize - last.size);
        std::memcpy(last.data + last.size, text.data(), take);
        last.size += take;
        size_ += take;
        text.remove_prefix(take);
    }
}

void TLogText::TruncateBytes(std::size_t size) {
    while (!chunks_.empty() && chunkStarts_.back() >= size) {
        chunks_.pop_back();
        chunkStarts_.pop_back();
    }
    if (!chunks_.empty())
        chunks_.back()->size = size - chunkStarts_.back();
    size_ = size;
}

void TLogText::AppendAtEnd(std::string_view text) {
    // All or nothing: running out of memory halfway leaves the log as it was.
    const std::size_t oldSize = size_;
    const std::size_t oldLines = lineStarts_.size();
    try {
        char prev = size_ > 0 ? At(size_ - 1) : '\0';
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (prev == '\r' && text[i] == '\n')
                lineStarts_.push_back(static_cast<std::uint32_t>(oldSize + i + 1));
            prev = text[i];
        }
        AppendBytes(text);
    } catch (...) {
        lineStarts_.resize(oldLines);
        TruncateBytes(oldSize);
        throw;
    }
}

void TLogText::ReplaceBytes(std::size_t pos, std::size_t count, std::string_view text) {
    if (count == 0 && pos == size_) {
        AppendBytes(text);
        return;
    }
    std::size_t first = ChunkOf(pos);
    std::size_t local = pos - chunkStarts_[first];

    // Remove [pos, pos + count), dropping chunks that empty.
    std::size_t chunk = first;
    std::size_t left = count;
    while (left > 0) {
        Chunk& c = *chunks_[chunk];
        const std::size_t take = std::min(left, c.size - local);
        std::memmove(c.data + local, c.data + local + take, c.size - local - take);
        c.size -= take;
        left -= take;
        size_ -= take;
        if (c.size == 0)
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        else
            ++chunk;
        local = 0;
    }
    RestartChunksFrom(first > 0 ? first - 1 : 0);

    if (!text.empty()) {
        if (pos == size_) {
            AppendBytes(text);
        } else {
            first = ChunkOf(pos);
            local = pos - chunkStarts_[first];
            Chunk& c = *chunks_[first];
            if (c.size + text.size() <= kChunkSize) {
                std::memmove(c.data + local + text.size(), c.data + local, c.size - local);
                std::memcpy(c.data + local, text.data(), text.size());
                c.size += text.size();
            } else {
                // Split: the chunk keeps what precedes pos, and the new text and the old tail follow it,
                // filling new chunks as they go.
                const std::string tail(c.data + local, c.size - local);
                c.size = local;
                std::size_t at = first;
                for (std::string_view part : {text, std::string_view(tail)}) {
                    while (!part.empty()) {
                        Chunk& d = *chunks_[at];
                        if (d.size == kChunkSize) {
                            ++at;
                            chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(at),
                                           std::unique_ptr<Chunk>(new Chunk));
                            continue;
                        }
                        const std::size_t take = std::min(part.size(), kChunkSize - d.size);
                        std::memcpy(d.data + d.size, part.data(), take);
                        d.size += take;
                        part.remove_prefix(take);
                    }
                }
            }
            size_ += text.size();
        }
    }

    // Keep chunks reasonably full after edits in the middle: merge neighbours that fit in one.
    if (!chunks_.empty()) {
        std::size_t from = std::min(first > 0 ? first - 1 : 0, chunks_.size() - 1);
        const std::size_t to = std::min(from + 3, chunks_.size());
        for (std::size_t i = from; i + 1 < to && i + 1 < chunks_.size();) {
            Chunk& a = *chunks_[i];
            Chunk& b = *chunks_[i + 1];
            if (a.size + b.size <= kChunkSize) {
                std::memcpy(a.data + a.size, b.data, b.size);
                a.size += b.size;
                chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i + 1));
            } else {
                ++i;
            }
        }
        RestartChunksFrom(from);
    } else {
        chunkStarts_.clear();
    }
}

void TLogText::Replace(std::size_t pos, std::size_t count, std::string_view text) {
    pos = std::min(pos, size_);
    count = std::min(count, size_ - pos);
    if (count == 0 && text.empty())
        return;
    ++version_;
    if (pos == size_)
        return AppendAtEnd(text);  // the log's own path: constant time at any size

    // Line starts after a CR LF that the edit touches go; those behind it shift.
    const auto firstGone = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    const auto pastGone = std::lower_bound(firstGone, lineStarts_.end(), pos + count + 2);
    const std::size_t at = static_cast<std::size_t>(firstGone - lineStarts_.begin());
    lineStarts_.erase(firstGone, pastGone);
    const std::uint32_t delta = static_cast<std::uint32_t>(text.size() - count);  // modular: may shrink
    for (auto it = lineStarts_.begin() + static_cast<std::ptrdiff_t>(at); it != lineStarts_.end(); ++it) *it += delta;

    const char before = pos > 0 ? At(pos - 1) : '\0';
    ReplaceBytes(pos, count, text);

    // New CR LF pairs: inside the text, and where it meets its neighbours.
    std::vector<std::uint32_t> found;
    char prev = before;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (prev == '\r' && text[i] == '\n')
            found.push_back(static_cast<std::uint32_t>(pos + i + 1));
        prev = text[i];
    }
    const std::size_t after = pos + text.size();
    if (prev == '\r' && after < size_ && At(after) == '\n')
        found.push_back(static_cast<std::uint32_t>(after + 1));
    if (at == lineStarts_.size()) {
        for (std::uint32_t start : found) lineStarts_.push_back(start);
    } else {
        lineStarts_.insert(lineStarts_.begin() + static_cast<std::ptrdiff_t>(at), found.begin(), found.end());
    }
}

void TLogText::Append(std::string_view text) {
    Replace(size_, 0, text);
}

void TLogText::Assign(std::string_view text) {
    chunks_.clear();
    chunkStarts_.clear();
    lineStarts_.clear();
    lineStarts_.push_back(0);
    size_ = 0;
    ++version_;
    Append(text);
}

std::size_t TLogText::BytesHeld() const {
    // libstdc++'s deque keeps 512-byte blocks and a map of pointers to them.
    const std::size_t dequeBlocks = lineStarts_.size() / 128 + 1;
    return chunks_.size() * sizeof(Chunk) + chunks_.capacity() * sizeof(void*) +
           chunkStarts_.capacity() * sizeof(std::size_t) + dequeBlocks * (512 + sizeof(void*));
}

}  // namespace tamo
