#pragma once

// Where the service keeps the data of sent files until their recipients have them: one payload per
// file of a transfer, written at its offset as the sender's copy goes on, read at any offset by the
// recipient. The embedded service keeps them in a folder of the service folder; a service of many
// machines can keep them in an object store instead (README.md, "Payloads").

#include <cstdint>
#include <string>

namespace vorn::detail {

class PayloadStore {
 public:
  virtual ~PayloadStore() = default;

  // The payload of file `path` (a relative path made safe) of transfer `transfer` (its meta id),
  // open to be written from `offset` on: bytes past it are from a copy that was never recorded and
  // are dropped. Throws Failure(-14) when the store cannot be written.
  virtual int open_for_writing(std::string const& transfer, std::string const& path, uint64_t offset) = 0;
  // The payload open to be read, or -1 when the store does not have it.
  virtual int open_for_reading(std::string const& transfer, std::string const& path) = 0;
  // Where the payload lies on this machine's disk, for a hand-over without a copy; "" where the store
  // is elsewhere.
  virtual std::string local_path(std::string const& transfer, std::string const& path) const = 0;
  // Removes every payload of a transfer; false when some could not be removed (tried again later).
  virtual bool remove(std::string const& transfer) = 0;
};

// A folder on the service's disk: <folder>/<transfer>/<path>, folders 0700 and files 0600.
class FolderPayloadStore final : public PayloadStore {
 public:
  explicit FolderPayloadStore(std::string folder) : _folder(std::move(folder)) {}

  int open_for_writing(std::string const& transfer, std::string const& path, uint64_t offset) override;
  int open_for_reading(std::string const& transfer, std::string const& path) override;
  std::string local_path(std::string const& transfer, std::string const& path) const override;
  bool remove(std::string const& transfer) override;

  std::string const& folder() const { return _folder; }

 private:
  std::string _folder;
  std::string _made_dir;  // the last folder made, so that the files of one folder make it once
};

}  // namespace vorn::detail
