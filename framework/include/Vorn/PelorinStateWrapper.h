#pragma once

#include <QString>

#include <memory>

struct vorn_State;
struct vorn_ProgressView;

// Holds the core state. It is made once per process by the start, and releases the core state when
// it is destroyed. Only the state manager uses it.
class PelorinStateWrapper {
 public:
  // Makes the core state with the framework's directories, once per process; later calls do
  // nothing. A non-empty dir becomes the directory manager's download directory.
  static void startStateWithInitialDownloadDir(const QString& dir);
  // Sets "PELORIN_LOG_FILE" and "VESK_LOG_TIME" unless already set, and the production flag.
  static void setEnvironmentVariables();
  // The wrapper made by the start, or null before it.
  static std::shared_ptr<PelorinStateWrapper> sharedInstance();
  // Releases the core state at the quit, while the process still runs: left to the process's
  // static objects, it was freed after the libraries it uses had shut down at exit (the network
  // mode's sign-out then used a TLS library already cleaned up). No state is made again after it.
  static void release();
  static bool production();

  explicit PelorinStateWrapper(vorn_State* state);
  ~PelorinStateWrapper();
  PelorinStateWrapper(const PelorinStateWrapper&) = delete;
  PelorinStateWrapper& operator=(const PelorinStateWrapper&) = delete;

  vorn_State* state() const { return state_; }
  // Where the core publishes the progress its last poll saw (see vorn_progress_read); null without
  // a core state.
  const vorn_ProgressView* progress_view() const { return progress_view_; }
  QString description() const;

 private:
  vorn_State* state_;
  const vorn_ProgressView* progress_view_;
};
