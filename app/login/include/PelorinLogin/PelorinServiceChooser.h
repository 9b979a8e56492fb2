#pragma once

#include "PelorinApp/PAServiceChoice.h"
#include "PelorinApp/PAServiceProbe.h"

#include <QWidget>

#include <chrono>

class PACentredTextFieldCell;
class PAHoverButton;
class QLabel;

// The sign-in form's service row, in its white band: a caption with a "Use this service" link, a
// field holding the service in use (empty: "This computer") and a note under it. A new https
// address is contacted first; a certificate that no authority vouches for is shown and trusted
// before anything is kept. The kept choice takes effect at the program's next start: the row says
// so and asks for it a moment later. The environment's choice (PELORIN_SERVICE_URL) is shown and
// left alone. Main thread.
class PelorinServiceChooser : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 92;
  // From a new service's choice to the program's new start, with the row saying so.
  static constexpr std::chrono::milliseconds kRestartDelay{2000};

  explicit PelorinServiceChooser(QWidget* parent = nullptr);
  ~PelorinServiceChooser() override;

  // While the form signs in, no service is chosen.
  void setSignInRunning(bool running) { sign_in_running_ = running; }
  // "Use this service", or Return in the field.
  void serviceChosen();

  const PAServiceChoice& service_in_use() const { return service_in_use_; }
  bool switching() const { return switching_; }
  PACentredTextFieldCell* field() const { return field_; }
  PAHoverButton* use_service_button() const { return use_service_button_; }
  QLabel* note() const { return note_; }

 signals:
  // A new choice was kept: the form stops taking input.
  void switchingService();
  // The program is to quit and start again (PAServiceChoice::restartRequested() holds).
  void restartDue();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void edited();
  void answered(const QUrl& url, const PAServiceProbe::Result& result);
  void askTrust(const QUrl& url, const QString& fingerprint);
  void switchTo(const PAServiceChoice& choice);
  void showNote(const QString& text, bool error);
  void reopen(const QString& note);

  PAServiceChoice service_in_use_;
  bool sign_in_running_ = false;
  // A new service is being contacted (or asked about), or the program is about to start again.
  bool choosing_ = false;
  bool switching_ = false;

  QLabel* caption_ = nullptr;
  PAHoverButton* use_service_button_ = nullptr;
  PACentredTextFieldCell* field_ = nullptr;
  QLabel* note_ = nullptr;
};
