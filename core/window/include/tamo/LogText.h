#pragma once
// The log pane's text: single-byte, lines separated by CR LF. Held in fixed-size chunks, so appending
// costs the same at any size and never moves what is already there, and a line-start index answers
// every line question without a scan. Positions are byte offsets, as the edit control's are.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

class TLogText {
public:
    // Big enough that the chunk list stays short at a million lines, small enough that an edit in the
    // middle moves little and a half-empty last chunk costs little.
    static constexpr std::size_t kChunkSize = 64 * 1024;

    TLogText();
    ~TLogText();
    TLogText(const TLogText&) = delete;
    TLogText& operator=(const TLogText&) = delete;

    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    char At(std::size_t pos) const;
    // Bytes [pos, pos + count), cut at the end of the text.
    std::string Substr(std::size_t pos, std::size_t count) const;
    void Read(std::size_t pos, std::size_t count, std::string& out) const;
    std::size_t CopyOut(std::size_t pos, std::size_t count, char* dest) const;
    std::string Text() const { return Substr(0, size_); }

    void Append(std::string_view text);
    // Replaces [pos, pos + count) (cut at the end of the text) by text; the general edit.
    void Replace(std::size_t pos, std::size_t count, std::string_view text);
    void Erase(std::size_t pos, std::size_t count) { Replace(pos, count, {}); }
    void Assign(std::string_view text);

    // CR LF lines: the empty text has one empty line, and a text ending in CR LF an empty last line.
    std::size_t LineCount() const { return lineStarts_.size(); }
    std::size_t LineStart(std::size_t line) const { return lineStarts_[line]; }
    // Where the line's text ends: before its CR LF, or at the end of the text for the last line.
    std::size_t LineEnd(std::size_t line) const;
    std::size_t LineLength(std::size_t line) const { return LineEnd(line) - LineStart(line); }
    // The line holding pos; a position between CR and LF belongs to the line they end.
    std::size_t LineOf(std::size_t pos) const;
    // True when a CR LF starts at pos.
    bool IsBreakAt(std::size_t pos) const { return pos + 1 < size_ && At(pos) == '\r' && At(pos + 1) == '\n'; }

    // Heap bytes held for the text and its index, for the benchmark's memory figure.
    std::size_t BytesHeld() const;
    // Counts every change, so that a cache of layout can tell that it is stale.
    std::uint64_t Version() const { return version_; }

private:
    struct Chunk;
    std::size_t ChunkOf(std::size_t pos) const;
    void RestartChunksFrom(std::size_t chunk);
    void AppendBytes(std::string_view text);
    void AppendAtEnd(std::string_view text);
    void TruncateBytes(std::size_t size);
    void ReplaceBytes(std::size_t pos, std::size_t count, std::string_view text);

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::size_t> chunkStarts_;  // offset of each chunk's first byte
    std::deque<std::uint32_t> lineStarts_;  // lineStarts_[0] is 0; each other entry follows a CR LF
    std::size_t size_ = 0;
    std::uint64_t version_ = 0;
};

}  // namespace tamo
