#include "chess/command.h"

#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include <fmt/core.h>

#include "base/files.h"
#include "base/out.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "chess/detail.h"
#include "chess/puzzles.h"

namespace kelpyard::chess_puzzle {

namespace {

// std::getline that gives up past `cap` bytes: a damaged export without line
// breaks would otherwise be read into memory whole. False at the end of the
// input or on a read error (the stream then says which); a longer line comes
// back cut, with `too_long` set.
bool read_bounded_line(std::istream& in, std::string& line, std::size_t cap, bool& too_long) {
  line.clear();
  too_long = false;
  char chunk[4096];
  while (true) {
    in.getline(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return false;
    if (in.eof()) {  // the last line, without a line break
      line.append(chunk, got);
      too_long = line.size() > cap;
      return !line.empty();
    }
    if (!in.fail()) {  // the line break was taken (and counted)
      line.append(chunk, got - 1);
      too_long = line.size() > cap;
      return true;
    }
    if (got == 0) return !line.empty();  // no progress: never loop on a stuck stream
    line.append(chunk, got);  // the chunk is full; the line goes on
    in.clear();
    if (line.size() > cap) {
      too_long = true;
      return true;
    }
  }
}

// The export as a stream, over a descriptor opened as the user's files are
// (a FIFO that nothing writes is not waited for). A read error ends the
// stream and is kept for the caller.
class FdInBuf final : public std::streambuf {
 public:
  explicit FdInBuf(files::Fd fd) : fd_(std::move(fd)) {}
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do n = ::read(fd_.get(), buf_, sizeof buf_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) error_ = errno;
      return traits_type::eof();
    }
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  files::Fd fd_;
  int error_ = 0;
  char buf_[65536];
};

}  // namespace

Status run_validate(const std::string& path, std::ostream& out) {
  auto puzzles = KY_TRY(load_puzzle_pack(path));
  out << fmt::format("ok: {} puzzle(s) in {}\n", puzzles.size(), path);
  out.flush();
  return {};
}

Status run_import_lichess(const cli::ChessImportLichessArgs& args, std::ostream& out) {
  if (args.max_user_moves < 1 || args.max_user_moves > 3) return fail("--max-user-moves must be between 1 and 3");
  if (args.limit == 0) return fail("--limit must be greater than 0");

  // The export runs to millions of lines; read it line by line and stop at
  // the limit instead of holding the whole file.
  auto read_error = [&](std::string cause) {
    return fail(Error(std::move(cause)).context(fmt::format("failed to read Lichess CSV {}", args.csv_path)));
  };
  auto file = files::open_user_file(args.csv_path);
  if (!file) return read_error(file.error().message());
  FdInBuf buf(std::move(*file));
  std::istream in(&buf);
  std::vector<MatePuzzle> puzzles;
  std::string line;
  uint64_t number = 0;
  bool too_long = false;
  while (puzzles.size() < args.limit && read_bounded_line(in, line, files::kDefaultReadCap, too_long)) {
    ++number;
    if (too_long) return read_error(fmt::format("line {} is longer than {} bytes", number, files::kDefaultReadCap));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!unicode::is_valid_utf8(line)) return read_error("stream did not contain valid UTF-8");
    if (number == 1 && line.starts_with("PuzzleId,")) continue;
    if (strings::is_blank(line)) continue;
    auto converted = parse_lichess_puzzle_line(line, args.max_user_moves);
    if (!converted)
      return fail(std::move(converted.error()).context(fmt::format("failed to parse Lichess CSV line {}", number)));
    if (*converted) puzzles.push_back(std::move(**converted));
  }
  if (buf.error() != 0) return read_error(files::os_error(buf.error()));

  KY_TRY_VOID(validate_puzzles(args.out, puzzles));
  auto written = files::write_atomic(args.out, puzzle_pack_json(puzzles) + "\n", {.mode = files::kDefaultFile, .umask_applies = true});
  if (!written) return fail(std::move(written.error()).context(fmt::format("failed to write puzzle pack {}", args.out)));
  out << fmt::format("ok: wrote {}\n", args.out);
  out.flush();
  return {};
}

Status run(const cli::ChessArgs& args) {
  return std::visit(
      [](const auto& cmd) -> Status {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, cli::ChessValidate>) {
          return run_validate(cmd.path, out::text_stdout());
        } else {
          return run_import_lichess(cmd, out::text_stdout());
        }
      },
      args.command);
}


}  // namespace kelpyard::chess_puzzle
