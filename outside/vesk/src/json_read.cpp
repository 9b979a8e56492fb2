// Reading JSON text into boost::any values, over Boost.JSON's push parser: the values are built
// directly from the parser's events, without an intermediate document.

#include <vesk/json.h>
#include <vesk/json_document.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace vesk::json {

namespace {

// The numbers of a text as the reader keeps them: a real number converted again from its text,
// correctly rounded (the parser's own conversion can be one unit in the last place off), so that
// written doubles read back exactly; an integer beyond 64 bits, which the parser hands over as a
// double, refused.
class Numbers {
 public:
  // Keeps the pieces of a number whose text arrives split, for instance when a stream's buffer
  // ends inside it: "3.1" and "4" must be converted as 3.14.
  void part(boost::json::string_view part) { _text.append(part.data(), part.size()); }
  // An integer within 64 bits is already exact as parsed. Its pieces are dropped so that they do
  // not run into the next number.
  void whole() { _text.clear(); }

  // Converts the number from its whole text, the kept pieces followed by the last one. Every way
  // out leaves the pieces empty for the next number, and a false result comes with error set.
  bool real(double parsed, boost::json::string_view last, double& value, boost::json::error_code& error) {
    std::string_view text(last.data(), last.size());
    // A number that came in one piece is read in place, without a copy. Otherwise the view points
    // into _text, which must not be cleared before from_chars is done.
    if (!_text.empty()) {
      _text.append(last.data(), last.size());
      text = _text;
    }
    // Text without a point or an exponent is an integer, so 18446744073709551616 is refused while
    // 18446744073709551616.0 passes as a real number. The flag is needed because the same error
    // code also reports doubles that are too large.
    if (text.find_first_of(".eE") == std::string_view::npos) {
      _text.clear();
      _integer_out_of_range = true;
      error = boost::json::error::exponent_overflow;
      return false;
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    _text.clear();
    // from_chars reports overflow and underflow alike, and the parser's own result tells them
    // apart. For 1e-400 parsed is 0 and is kept; for 1e400 it is not below 1, so the number is
    // refused.
    if (result.ec == std::errc::result_out_of_range && std::isfinite(parsed) && std::fabs(parsed) < 1)
      value = parsed;  // below the smallest double: zero, as the parser has it
    else if (result.ec != std::errc() || !std::isfinite(value)) {
      error = boost::json::error::exponent_overflow;  // no double is that large
      return false;
    }
    return true;
  }

  bool integer_out_of_range() const { return _integer_out_of_range; }

 private:
  std::string _text;
  bool _integer_out_of_range = false;
};

// Builds the value from the parser's events, with one frame for each open container. For {"a":[1]}
// the object's frame holds the key "a" while the array fills a frame of its own; closing the array
// pops that frame and stores the array in the object under "a". A value that ends with no frame
// open is the root.
class Builder {
 public:
  // basic_parser takes its size limits from the handler. These are out of reach, so the length of
  // the text, bounded by Limits, is what limits a container.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Moves the value out, so call it once, after the parser has completed the value.
  boost::any take() { return std::move(_root); }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code&) {
    _frames.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    // The object must leave the frame before pop_back destroys it, and the frame must be gone
    // before _emit, which stores into the last frame: by then the parent's.
    Object object = std::move(_frames.back().object);
    _frames.pop_back();
    _emit(std::move(object));
    return true;
  }
  bool on_array_begin(boost::json::error_code&) {
    _frames.push_back(Frame{false, {}, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    Array array = std::move(_frames.back().array);
    _frames.pop_back();
    _emit(std::move(array));
    return true;
  }

  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _text.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    std::string& key = _frames.back().key;
    // An empty _text means that the key came in one piece. Otherwise this is the last piece, and
    // _text must be empty again afterwards because keys and strings share it.
    if (_text.empty()) {
      key.assign(part.data(), part.size());
    } else {
      _text.append(part.data(), part.size());
      key.swap(_text);
      _text.clear();
    }
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _text.append(part.data(), part.size());
    return true;
  }
  bool on_string(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    if (_text.empty()) {
      _emit(std::string(part.data(), part.size()));
    } else {
      _text.append(part.data(), part.size());
      _emit(std::move(_text));
      // A moved-from string has unspecified content, and leftovers would be taken for pieces of
      // the next key or string.
      _text = std::string();
    }
    return true;
  }

  bool on_number_part(boost::json::string_view part, boost::json::error_code&) {
    _numbers.part(part);
    return true;
  }
  // The cast fixes the type held by the boost::any: std::int64_t may be long, and an any_cast to
  // long long would then fail.
  bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code&) {
    _numbers.whole();
    _emit(static_cast<long long>(value));
    return true;
  }
  // Whole numbers above the signed range come here: 9223372036854775807 is kept as long long,
  // 9223372036854775808 as unsigned long long. Code that takes integers from the result must
  // expect either type.
  bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code&) {
    _numbers.whole();
    _emit(static_cast<unsigned long long>(value));
    return true;
  }
  // Returning false with error set makes the parser stop, and write_some then reports that error.
  bool on_double(double parsed, boost::json::string_view last, boost::json::error_code& error) {
    double value = 0;
    if (!_numbers.real(parsed, last, value, error)) return false;
    _emit(value);
    return true;
  }
  bool on_bool(bool value, boost::json::error_code&) {
    _emit(value);
    return true;
  }
  // Null becomes an empty boost::any but still counts as a value: {"a":null} has a member "a".
  bool on_null(boost::json::error_code&) {
    _emit(boost::any());
    return true;
  }
  // A handler must have both comment callbacks, even though options_for leaves comments switched
  // off.
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  bool integer_out_of_range() const { return _numbers.integer_out_of_range(); }

 private:
  // Only one of object and array is filled, as is_object says. key holds the name read last until
  // its value arrives.
  struct Frame {
    bool is_object;
    Object object;
    Array array;
    std::string key;
  };

  void _emit(boost::any value) {
    if (_frames.empty()) {
      _root = std::move(value);
      return;
    }
    Frame& top = _frames.back();
    if (top.is_object)
      top.object.insert_or_assign(std::move(top.key), std::move(value));  // a repeated key: the last wins
    else
      top.array.push_back(std::move(value));
  }

  std::vector<Frame> _frames;
  std::string _text;
  Numbers _numbers;
  boost::any _root;
};

// Builds a Boost.JSON document, as Boost.JSON's own parser does, with the reader's numbers.
class DocumentBuilder {
 public:
  // Boost.JSON containers cannot hold more than their max_size, so the parser refuses larger ones
  // before they reach the stack.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // The value stack must be reset before its first value; this also sets the memory in which the
  // document is built.
  explicit DocumentBuilder(boost::json::storage_ptr storage) { _stack.reset(std::move(storage)); }

  // release() expects exactly one finished value on the stack, so call this only after the parser
  // is done.
  boost::json::value take() { return _stack.release(); }
  bool integer_out_of_range() const { return _numbers.integer_out_of_range(); }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  // Nothing happens when a container begins: its elements are pushed first, and the count given at
  // the end says how many to fold into it. For [1,[2,3]] the 2 and 3 are folded first, then the 1
  // and that inner array.
  bool on_object_end(std::size_t size, boost::json::error_code&) {
    _stack.push_object(size);
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t size, boost::json::error_code&) {
    _stack.push_array(size);
    return true;
  }
  // The stack joins split text itself: push_key and push_string add the last piece to the
  // characters pushed before it.
  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _stack.push_chars(part);
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _stack.push_key(part);
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _stack.push_chars(part);
    return true;
  }
  bool on_string(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    _stack.push_string(part);
    return true;
  }
  bool on_number_part(boost::json::string_view part, boost::json::error_code&) {
    _numbers.part(part);
    return true;
  }
  bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code&) {
    _numbers.whole();
    _stack.push_int64(value);
    return true;
  }
  bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code&) {
    _numbers.whole();
    _stack.push_uint64(value);
    return true;
  }
  // Goes through Numbers as Builder does, so both ways of reading give the same double for the
  // same text and refuse the same numbers.
  bool on_double(double parsed, boost::json::string_view last, boost::json::error_code& error) {
    double value = 0;
    if (!_numbers.real(parsed, last, value, error)) return false;
    _stack.push_double(value);
    return true;
  }
  bool on_bool(bool value, boost::json::error_code&) {
    _stack.push_bool(value);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    _stack.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  boost::json::value_stack _stack;
  Numbers _numbers;
};

using Parser = boost::json::basic_parser<Builder>;

// Only the depth is set. The other options keep Boost.JSON's defaults, under which comments and
// trailing commas are parse errors.
boost::json::parse_options options_for(Limits const& limits) {
  boost::json::parse_options options;
  options.max_depth = limits.max_depth;
  return options;
}

// Turns a parser error into a ParseError. The handler's flag is tested first, because the error
// code alone would describe an integer that is too large as an exponent overflow.
template <typename Handler>
[[noreturn]] void fail(boost::json::basic_parser<Handler> const& parser, boost::json::error_code const& error,
                       std::size_t offset, Limits const& limits) {
  if (parser.handler().integer_out_of_range())
    throw ParseError("JSON integer beyond the 64-bit range near byte " + std::to_string(offset));
  if (error == boost::json::error::too_deep)
    throw ParseError("JSON nested deeper than " + std::to_string(limits.max_depth) + " levels");
  if (error == boost::json::error::incomplete)
    throw ParseError("JSON text ends before its value is complete");
  throw ParseError("JSON parse error at byte " + std::to_string(offset) + ": " + error.message());
}

[[noreturn]] void too_long(Limits const& limits) {
  throw ParseError("JSON text longer than " + std::to_string(limits.max_size) + " bytes");
}

// Reaches into a stream buffer's get area, so that the parser reads the buffered bytes in place
// and takes exactly the ones it consumed.
struct GetArea : std::streambuf {
  // gptr, egptr and gbump are protected in std::streambuf. A derived class may take their
  // addresses through its own name, and the member pointers then have the base's type, so they
  // work on a stream buffer of any class.
  static char const* begin(std::streambuf* buffer) { return (buffer->*&GetArea::gptr)(); }
  static char const* end(std::streambuf* buffer) { return (buffer->*&GetArea::egptr)(); }
  // gbump takes an int, so count must fit one; the stream reader's max_chunk of 2^30 bytes keeps
  // it in range.
  static void consume(std::streambuf* buffer, std::size_t count) {
    (buffer->*&GetArea::gbump)(static_cast<int>(count));
  }
};

}  // namespace

ParseError::ParseError(std::string message) : Error(std::move(message)) {}

boost::any read(std::string_view text, Limits const& limits) {
  if (text.size() > limits.max_size) too_long(limits);
  Parser parser(options_for(limits));
  boost::json::error_code error;
  // The false says that no more text follows, so a value that is cut off is an error and a number
  // such as 12 ends with the text.
  std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) fail(parser, error, used, limits);
  // The parser stops at the first character that cannot belong to the value: for "[1]x" it uses 3
  // bytes, and the error names byte 3.
  if (used != text.size())
    throw ParseError("unexpected text after the JSON value at byte " + std::to_string(used));
  return parser.handler().take();
}

// The returned value lives in the given storage. A storage_ptr made from a plain memory resource
// pointer does not own the resource, which must then outlive the document.
boost::json::value read_document(std::string_view text, boost::json::storage_ptr storage,
                                 Limits const& limits) {
  if (text.size() > limits.max_size) too_long(limits);
  boost::json::basic_parser<DocumentBuilder> parser(options_for(limits), std::move(storage));
  boost::json::error_code error;
  std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) fail(parser, error, used, limits);
  if (used != text.size())
    throw ParseError("unexpected text after the JSON value at byte " + std::to_string(used));
  return parser.handler().take();
}

// Gives the same types as Builder does, so that an any_cast works whichever way the text was read.
// It calls itself for nested values, so its stack use grows with the document's depth.
boost::any to_any(boost::json::value const& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return static_cast<long long>(value.get_int64());
    case boost::json::kind::uint64:
      return static_cast<unsigned long long>(value.get_uint64());
    case boost::json::kind::double_:
      return value.get_double();
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::array: {
      Array array;
      array.reserve(value.get_array().size());
      for (auto const& element : value.get_array()) array.push_back(to_any(element));
      return array;
    }
    case boost::json::kind::object: {
      Object object;
      object.reserve(value.get_object().size());
      // emplace would keep the first of two equal keys, but the keys of a Boost.JSON object are
      // unique already.
      for (auto const& member : value.get_object())
        object.emplace(std::string(member.key()), to_any(member.value()));
      return object;
    }
  }
  return {};
}

// Reads one value and stops behind its line, so that several values can follow one another in a
// stream. The parser works on the stream buffer's own bytes, and only those it used are taken. A
// fail bit already set on the stream is not looked at.
boost::any read(std::istream& in, Limits const& limits) {
  using traits = std::char_traits<char>;
  std::streambuf* buffer = in.rdbuf();
  if (!buffer) throw ParseError("no stream to read JSON from");
  Parser parser(options_for(limits));
  boost::json::error_code error;
  std::size_t total = 0;
  bool line_end_consumed = false;
  constexpr std::size_t max_chunk = std::size_t(1) << 30;

  while (!parser.done()) {
    char const* begin = GetArea::begin(buffer);
    char const* end = GetArea::end(buffer);
    char single = 0;
    if (begin == end) {
      // Refill; the stream's own errors (a broken connection, a time-out) pass to the caller.
      auto next = buffer->sgetc();
      // The end of the stream ends the text, and an empty last write tells the parser so. It
      // completes a number such as 12, and turns an unfinished value or an empty stream into an
      // error.
      if (traits::eq_int_type(next, traits::eof())) {
        in.setstate(std::ios_base::eofbit);
        char const nothing = 0;
        parser.write_some(false, &nothing, 0, error);
        if (error) fail(parser, error, total, limits);
        return parser.handler().take();
      }
      begin = GetArea::begin(buffer);
      end = GetArea::end(buffer);
      if (begin == end) {
        // An unbuffered stream: take its characters one at a time.
        single = traits::to_char_type(next);
        begin = &single;
        end = begin + 1;
      }
    }
    // Feed up to the end of the line, so that nothing after the value's line end is taken.
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(end - begin), max_chunk);
    if (auto const* line_end = static_cast<char const*>(std::memchr(begin, '\n', size)))
      size = static_cast<std::size_t>(line_end - begin) + 1;
    // Cuts the piece so that the parser never sees more than max_size bytes: with a limit of 10
    // and 8 already used, a piece of 5 shrinks to 2. As total never passes the limit, the
    // subtraction cannot wrap.
    if (total + size > limits.max_size) size = limits.max_size - total;
    std::size_t used = parser.write_some(true, begin, size, error);
    if (begin == &single) {
      // sgetc only looked at the character; it is taken once the parser has used it.
      if (used > 0) buffer->sbumpc();
    } else {
      GetArea::consume(buffer, used);
    }
    total += used;
    // The bytes are taken and counted before this throws, so the offset counts from where this
    // read began, not from the start of the piece.
    if (error) fail(parser, error, total, limits);
    // Set anew for each piece: a line end inside an unfinished value must not pass for the one
    // that closes it.
    line_end_consumed = used > 0 && begin[used - 1] == '\n';
    if (!parser.done() && total >= limits.max_size) too_long(limits);
    // With [1][2] on one line the parser uses 3 bytes and leaves [2] in the stream for the next
    // read.
    if (parser.done() && used < size)
      line_end_consumed = true;  // stopped before the next value on the same line
  }

  // The value is complete; take the blanks after it through the line end.
  while (!line_end_consumed) {
    // This may wait for more input: a value whose line end has not arrived is returned only once
    // another character or the end of the stream is seen.
    auto next = buffer->sgetc();
    if (traits::eq_int_type(next, traits::eof())) {
      in.setstate(std::ios_base::eofbit);
      break;
    }
    char c = traits::to_char_type(next);
    // Another character belongs to whatever follows. It stays in the stream, because sbumpc is
    // called only for blanks.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    buffer->sbumpc();
    line_end_consumed = c == '\n';
  }
  return parser.handler().take();
}

}  // namespace vesk::json
