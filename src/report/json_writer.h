// A small writer of compact JSON text into a byte buffer, for the report's lines. It writes
// what it is told in the order told; the caller keeps objects and arrays balanced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"

namespace vexlor {

// Appends `text` as a JSON string in UTF-8, quotes included. Beyond what JSON requires, every
// C0 and C1 control, U+2028 and U+2029 is written as a \u escape (\b, \t, \n, \f, \r as
// such), so that no value can drive a terminal or split a line for a JSON Lines reader. An
// unpaired surrogate, which is no character, is written as U+FFFD.
void appendJsonString(std::string& out, std::u16string_view text);
void appendJsonString(ByteBuffer& out, std::u16string_view text);
// The same for valid UTF-8 text, in one pass that copies the runs between escapes whole.
void appendJsonUtf8String(std::string& out, std::string_view text);
void appendJsonUtf8String(ByteBuffer& out, std::string_view text);
// The bytes appendJsonUtf8String writes for `text`, quotes included, counted without writing.
size_t jsonUtf8StringSize(std::string_view text);

class JsonWriter {
 public:
  // Writes after what `out` holds.
  explicit JsonWriter(ByteBuffer& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The name of the next member of the open object; `name` is plain ASCII.
  void key(std::string_view name);
  void string(std::u16string_view text);
  void number(int64_t value);
  void null();
  // The string, or null when there is none.
  void optionalString(const std::optional<std::u16string>& text);

  ByteBuffer& text() { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // Writes the comma that separates a value from the one before it in the same container.
  void separate();

  ByteBuffer& out_;
  std::vector<bool> containerHasValue_;
  bool afterKey_ = false;
};

}  // namespace vexlor
