#pragma once

#include "PelorinApp/PAPanelViews.h"
#include "PelorinApp/PAViewController.h"

#include <QString>

class PAHoverButton;
class PANoConnectionViewProtocol;

// The offline page's main view: light grey.
class PANoConnectionView : public PAMainView {
  Q_OBJECT

 public:
  using PAMainView::PAMainView;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The page shown in place of the composer while there is no connection: the centred message
// "Need an Internet connection to send..." and a back button. The application controller makes it
// once and keeps it for the process, so the delegate is held without owning it (both live as
// long). Main thread.
class PANoConnectionViewController : public PAViewController {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 120;

  explicit PANoConnectionViewController(PANoConnectionViewProtocol* delegate, QWidget* parent = nullptr);
  ~PANoConnectionViewController() override;

  void backButtonClicked();
  bool closeOnFocusLost() override { return true; }
  PAPageKind pageKind() const override { return PAPageKind::NoConnection; }

  QString no_connection_message() const { return message_; }
  PAHoverButton* back_button() const { return back_button_; }
  // "<PANoConnectionViewController: 0x...>"
  QString description() const;

 private:
  PANoConnectionViewProtocol* delegate_;
  QString message_;
  PAHoverButton* back_button_ = nullptr;
};
