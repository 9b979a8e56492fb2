// The pages and downloads of links on the network service. A page is plain HTML without any
// script or outside resource; a file is sent from its payload with byte ranges (so a download
// resumes), a folder as a tar archive made as it is sent. Only a finished link offers downloads,
// so nothing partial is ever served; an ended one (deleted, cancelled, failed) is gone at once.

#include "LinkPages.h"

#include "Files.h"
#include "LinkWeb.h"
#include "MoverSteps.h"
#include "Payloads.h"
#include "TarArchive.h"
#include "Transfers.h"

#include <vesk/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <unordered_map>

namespace vorn::detail {

using service::Request;
using service::Response;
using service::StreamedBody;

namespace {

constexpr char const* pages_component = "vorn.LinkPages";
// What every answer under /l/ carries: nothing is loaded from elsewhere and no script runs, the
// page is never framed, no type is guessed, and the link's address is not passed on.
constexpr char const* page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors "
    "'none'";
// A page of a link still uploading looks again this often (seconds).
constexpr char const* uploading_refresh = "10";

constexpr char const* page_style =
    "body{margin:0;background:#f3f4f6;color:#1f2430;font:16px/1.45 system-ui,-apple-system,'Segoe UI',"
    "sans-serif}main{max-width:42rem;margin:3rem auto;padding:0 1rem}h1{font-size:1.35rem;font-weight:600;"
    "margin:0 0 .4rem;overflow-wrap:anywhere}.note{color:#5f6778;margin:0 0 1.2rem}ul{list-style:none;"
    "margin:0;padding:0;background:#fff;border-radius:10px;box-shadow:0 1px 3px rgba(0,0,0,.14)}"
    "li{display:flex;align-items:center;gap:1rem;padding:.85rem 1rem;border-top:1px solid #e5e7eb}"
    "li:first-child{border-top:0}.name{flex:1;overflow-wrap:anywhere}.size{color:#5f6778;white-space:nowrap}"
    "a.download{background:#2563eb;color:#fff;text-decoration:none;padding:.4rem .9rem;border-radius:6px;"
    "white-space:nowrap}a.download:hover{background:#1d4ed8}";

enum class Asked { page, file, archive };

struct Target {
  std::string id;
  Asked what = Asked::page;
  int64_t index = -1;
};

// "/l/<id>", "/l/<id>/f/<n>", "/l/<id>/a/<n>"; the query is ignored.
std::optional<Target> parse_target(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with(link_page_prefix)) return std::nullopt;
  target.remove_prefix(link_page_prefix.size());
  auto const slash = target.find('/');
  Target out;
  out.id = std::string(target.substr(0, slash));
  if (out.id.size() != 2 * web_link_id_bytes ||
      out.id.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  if (slash == std::string_view::npos) return out;
  std::string_view const rest = target.substr(slash + 1);
  if (rest.size() < 3 || rest.size() > 11 || rest[1] != '/' || (rest[0] != 'f' && rest[0] != 'a'))
    return std::nullopt;
  std::string_view const digits = rest.substr(2);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  out.what = rest[0] == 'f' ? Asked::file : Asked::archive;
  out.index = std::stoll(std::string(digits));
  return out;
}

// The id as the log shows it: enough to tell links apart, far too little to open one.
std::string short_id(std::string const& id) { return id.substr(0, 8) + "…"; }

double seconds_since_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void add_page_headers(Response& response) {
  response.headers.emplace_back("Content-Security-Policy", page_policy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

std::string html_document(std::string const& title, std::string const& head, std::string const& main) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"referrer\" content=\"no-referrer\">" +
         head + "<title>" + html_escape(title) + "</title><style>" + page_style +
         "</style></head><body><main>" + main + "</main></body></html>\n";
}

Response message_page(unsigned status, std::string const& title, std::string const& text) {
  Response response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = html_document(
      title, "", "<h1>" + html_escape(title) + "</h1><p class=\"note\">" + html_escape(text) + "</p>");
  add_page_headers(response);
  return response;
}

Response gone_page() {
  return message_page(404, "Link not found", "This link does not exist, or it was deleted.");
}

Response still_uploading_answer() {
  return message_page(
      409, "Still uploading",
      "This link is still uploading. Its files can be downloaded once the upload is complete.");
}

struct Link {
  uint32_t id = 0;
  std::string meta_id;
  int32_t status = 0;
  double created = 0;
};

enum class Availability { ready, uploading, gone };

Availability availability(int32_t status) {
  switch (status) {
    case Status::finished:
      return Availability::ready;
    case Status::failed:
    case Status::canceled:
    case Status::rejected:
    case Status::deleted:
    case Status::payment_required:
    case Status::ghost_uploaded:
      return Availability::gone;
    default:
      return Availability::uploading;
  }
}

std::optional<Link> find_link(Connection& connection, std::string const& id) {
  Statement row(connection, "SELECT id, meta_id, status, created FROM transfers WHERE hash = ? AND kind = 1");
  if (!row.with(id).step()) return std::nullopt;
  return Link{row.u32(0), row.text(1), static_cast<int32_t>(row.i64(2)), row.real(3)};
}

struct TopItem {
  int64_t index = 0;
  std::string name;
  bool is_dir = false;
  uint64_t size = 0;   // a folder's: of every file in it
  uint64_t files = 0;  // in a folder
};

std::vector<TopItem> top_items(Connection& connection, uint32_t link) {
  std::vector<TopItem> items;
  Statement tops(connection,
                 "SELECT idx, path, is_dir, size FROM transfer_entries WHERE transfer_id = ? AND top = idx "
                 "ORDER BY idx");
  tops.with(link);
  std::unordered_map<int64_t, std::size_t> folders;  // their places in `items`
  while (tops.step()) {
    items.push_back({tops.i64(0), tops.text(1), tops.i64(2) != 0, static_cast<uint64_t>(tops.i64(3)), 0});
    if (items.back().is_dir) folders.emplace(items.back().index, items.size() - 1);
  }
  if (folders.empty()) return items;
  Statement totals(
      connection,
      "SELECT top, SUM(size), SUM(1 - is_dir) FROM transfer_entries WHERE transfer_id = ? GROUP BY top");
  totals.with(link);
  while (totals.step()) {
    auto const folder = folders.find(totals.i64(0));
    if (folder == folders.end()) continue;
    items[folder->second].size = static_cast<uint64_t>(totals.i64(1));
    items[folder->second].files = static_cast<uint64_t>(totals.i64(2));
  }
  return items;
}

Response link_page(std::string const& id, std::vector<TopItem> const& items, bool ready) {
  uint64_t total = 0;
  for (TopItem const& item : items) total += item.size;
  std::string const title = items.empty() ? std::string("Shared files")
                            : items.size() == 1
                                ? items.front().name
                                : items.front().name + " and " + std::to_string(items.size() - 1) +
                                      (items.size() == 2 ? " more item" : " more items");
  std::string main = "<h1>" + html_escape(title) + "</h1><p class=\"note\">";
  main += ready ? html_escape(std::to_string(items.size()) + (items.size() == 1 ? " item, " : " items, ") +
                              readable_size(total))
                : "Still uploading. The files can be downloaded once the upload is complete.";
  main += "</p><ul>";
  for (TopItem const& item : items) {
    main += "<li><span class=\"name\">" + html_escape(item.is_dir ? item.name + "/" : item.name) +
            "</span><span class=\"size\">";
    if (item.is_dir)
      main += html_escape(std::to_string(item.files) + (item.files == 1 ? " file, " : " files, "));
    main += html_escape(readable_size(item.size)) + "</span>";
    // Relative to the page ("/l/<id>"), so the links hold behind a proxy that adds a prefix.
    if (ready)
      main += "<a class=\"download\" href=\"" + id + (item.is_dir ? "/a/" : "/f/") +
              std::to_string(item.index) + "\">" + (item.is_dir ? "Download (.tar)" : "Download") + "</a>";
    main += "</li>";
  }
  main += "</ul>";
  Response response;
  response.content_type = "text/html; charset=utf-8";
  response.body = html_document(
      title,
      ready ? std::string()
            : std::string("<meta http-equiv=\"refresh\" content=\"") + uploading_refresh + "\">",
      main);
  add_page_headers(response);
  return response;
}

// What a finished download does: the link gets a click (in the database, so every service
// process counts alike), and the log a line.
struct Delivery {
  std::shared_ptr<Database> database;
  uint32_t link = 0;
  std::string what;  // for the log: "link 0123abcd…: file 2 (bytes 0-99/100)"
  std::string client;
  bool counts = false;

  void done() const {
    bool counted = false;
    if (counts) {
      try {
        auto connection = database->acquire();
        counted = count_click(*connection, link, seconds_since_epoch());
      } catch (std::exception const& error) {
        VESK_WARN(pages_component, "link %d: a download's click not counted: %s", link, error.what());
      }
    }
    VESK_INFO(pages_component, "%s sent to %s%s", what, client, counted ? ", a click" : "");
  }
};

Response download_answer(std::string const& name, std::string const& type) {
  Response response;
  response.content_type = type;
  response.headers.emplace_back("Content-Disposition", content_disposition(name));
  add_page_headers(response);
  return response;
}

std::string last_component(std::string const& path) { return path.substr(path.rfind('/') + 1); }

Response file_download(Request const& request, Connection& connection, Link const& link, Target const& target,
                       std::string const& blob_dir, Delivery delivery) {
  Statement entry(
      connection,
      "SELECT path, is_dir, size, sha256, top FROM transfer_entries WHERE transfer_id = ? AND idx = ?");
  if (!entry.with(link.id, target.index).step() || entry.i64(1) != 0 || entry.i64(4) != target.index)
    return gone_page();
  std::string const path = safe_path(entry.text(0));
  auto const size = static_cast<uint64_t>(entry.i64(2));
  std::string const etag = entry.is_null(3) ? std::string() : "\"" + entry.text(3) + "\"";
  auto file = std::make_shared<Fd>(FolderPayloadStore(blob_dir).open_for_reading(link.meta_id, path));
  struct stat status {};
  if (file->fd < 0 || ::fstat(file->fd, &status) != 0 || static_cast<uint64_t>(status.st_size) < size) {
    VESK_ERR(pages_component, "link %d: the payload of file %d is missing or short", link.id, target.index);
    return message_page(500, "Not available", "This file cannot be downloaded now.");
  }

  // A resumed download names the version it has (If-Range): a range of any other is not sent.
  RangeAnswer asked = parse_range(request.range, size);
  if (!request.if_range.empty() && request.if_range != etag) asked = {};
  Response response = download_answer(last_component(path), "application/octet-stream");
  response.headers.emplace_back("Accept-Ranges", "bytes");
  if (!etag.empty()) response.headers.emplace_back("ETag", etag);
  if (asked.kind == RangeAnswer::Kind::unsatisfiable) {
    Response refused =
        message_page(416, "Range not satisfiable", "The file is smaller than the part asked for.");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  bool const part = asked.kind == RangeAnswer::Kind::part;
  uint64_t const first = part ? asked.range.first : 0;
  uint64_t const length = part ? asked.range.last - first + 1 : size;
  std::string const range = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                            "/" + std::to_string(size);
  if (part) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", range);
  }
  // A download is finished once the file's last byte went out: the whole file, or the range that
  // completes a resumed one. A range short of the end, or only the last bytes (a look at the
  // file's tail), is not.
  delivery.counts = first + length == size && !(part && asked.range.suffix && first != 0);
  delivery.what = "link " + short_id(target.id) + ": file " + std::to_string(target.index) + " (" +
                  (size == 0 ? std::string("empty") : range) + ")";

  auto stream = std::make_shared<StreamedBody>();
  stream->length = length;
  stream->read = [file, at = first, left = length](char* buffer, std::size_t size) mutable -> std::size_t {
    std::size_t const want = static_cast<std::size_t>(std::min<uint64_t>(size, left));
    if (want == 0) return 0;
    ssize_t got;
    do got = ::pread(file->fd, buffer, want, static_cast<off_t>(at));
    while (got < 0 && errno == EINTR);
    if (got <= 0) throw std::runtime_error("the payload ends before its size");
    at += static_cast<uint64_t>(got);
    left -= static_cast<uint64_t>(got);
    return static_cast<std::size_t>(got);
  };
  stream->sent = [delivery = std::move(delivery)] { delivery.done(); };
  response.stream = std::move(stream);
  return response;
}

Response archive_download(Connection& connection, Link const& link, Target const& target,
                          std::string const& blob_dir, Delivery delivery) {
  Statement top(connection,
                "SELECT path, is_dir, top FROM transfer_entries WHERE transfer_id = ? AND idx = ?");
  if (!top.with(link.id, target.index).step() || top.i64(1) == 0 || top.i64(2) != target.index)
    return gone_page();
  std::string const name = last_component(safe_path(top.text(0)));
  std::vector<TarArchive::Item> items;
  Statement rows(
      connection,
      "SELECT path, is_dir, size FROM transfer_entries WHERE transfer_id = ? AND top = ? ORDER BY idx");
  rows.with(link.id, target.index);
  while (rows.step())
    items.push_back({safe_path(rows.text(0)), rows.i64(1) != 0, static_cast<uint64_t>(rows.i64(2))});
  auto archive = std::make_shared<TarArchive>(
      std::move(items), static_cast<int64_t>(link.created),
      [store = FolderPayloadStore(blob_dir), meta_id = link.meta_id](TarArchive::Item const& item) mutable {
        return store.open_for_reading(meta_id, item.path);
      });
  Response response = download_answer(name + ".tar", "application/x-tar");
  delivery.counts = true;
  delivery.what = "link " + short_id(target.id) + ": folder " + std::to_string(target.index) +
                  " as an archive (" + std::to_string(archive->length()) + " bytes)";
  auto stream = std::make_shared<StreamedBody>();
  stream->length = archive->length();
  stream->read = [archive](char* buffer, std::size_t size) { return archive->read(buffer, size); };
  stream->sent = [delivery = std::move(delivery)] { delivery.done(); };
  response.stream = std::move(stream);
  return response;
}

}  // namespace

Response serve_link(Request const& request, OpenDatabase const& open_database, std::string const& blob_dir) {
  auto const target = parse_target(request.target);
  if (!target) return gone_page();
  if (request.method != "GET" && request.method != "HEAD") {
    Response refused = message_page(405, "Not allowed", "Links are only read.");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return refused;
  }
  try {
    std::shared_ptr<Database> database = open_database();
    auto connection = database->acquire();
    ReadTransaction read(*connection);
    auto const link = find_link(*connection, target->id);
    Availability const state = link ? availability(link->status) : Availability::gone;
    if (state == Availability::gone) return gone_page();
    bool const ready = state == Availability::ready;
    if (target->what == Asked::page) return link_page(target->id, top_items(*connection, link->id), ready);
    if (!ready) return still_uploading_answer();
    Delivery delivery{database, link->id, {}, request.client_address, false};
    if (target->what == Asked::file)
      return file_download(request, *connection, *link, *target, blob_dir, std::move(delivery));
    return archive_download(*connection, *link, *target, blob_dir, std::move(delivery));
  } catch (Failure const& failure) {
    VESK_WARN(pages_component, "link %s: %s", short_id(target->id), failure.what());
    return message_page(503, "Not available", "The service cannot answer now. Try again in a moment.");
  } catch (std::exception const& error) {
    VESK_ERR(pages_component, "link %s: %s", short_id(target->id), error.what());
    return message_page(500, "Not available", "The service cannot answer now. Try again in a moment.");
  }
}

}  // namespace vorn::detail
