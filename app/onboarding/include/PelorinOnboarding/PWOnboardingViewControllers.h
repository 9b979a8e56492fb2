#pragma once

#include "PelorinOnboarding/PWVideoPlayerView.h"

#include <QWidget>

#include <memory>

class PAHoverButton;
class QLabel;

namespace platform {
class Workspace;
}

// What the tutorial's pages need of the desktop: the browser for the download page and the
// clip player.
struct PelorinOnboardingServices {
  std::shared_ptr<platform::Workspace> workspace;
  PWVideoPlayerView::PlayerFactory player_factory;

  static PelorinOnboardingServices defaults();
};

// The base of the tutorial's pages: its number (1 to 5), and the two moments the window tells it
// of: before it moves away (or the window closes) and after it has arrived. Main thread.
class PWOnboardingAbstractViewController : public QWidget {
  Q_OBJECT

 public:
  explicit PWOnboardingAbstractViewController(QWidget* parent = nullptr);

  virtual unsigned screen_number() const;
  virtual void aboutToAnimate();
  virtual void finishedAnimate();
};

// The base of pages 2 to 5: a title, a text above and below a looping clip. Main thread.
class PWOnboardingVideoAbstractViewController : public PWOnboardingAbstractViewController {
  Q_OBJECT

 public:
  PWOnboardingVideoAbstractViewController(const PelorinOnboardingServices& services,
                                          QWidget* parent = nullptr);

  QLabel* top_label() const { return top_label_; }
  QLabel* top_info() const { return top_info_; }
  QLabel* bottom_info() const { return bottom_info_; }
  PWVideoPlayerView* video_view() const { return video_view_; }
  void setVideo_url(const QString& url);

  // Shows `field`'s text with the first occurrence of `bold` in the bold face; the text stays as
  // it is when it holds no such run.
  static void boldLabel(QLabel* field, const QString& bold);
  // The plain text a label shows (its rich text without markup).
  static QString plainText(const QLabel* field);

  void aboutToAnimate() override;
  void finishedAnimate() override;

 protected:
  // Sets the texts, the bold runs and the clip ":/clips/<clip>.gif".
  void setUp(const char* title, const char* top, const char* top_bold, const char* bottom,
             const char* bottom_bold, const char* clip);

 private:
  QLabel* top_label_ = nullptr;
  QLabel* top_info_ = nullptr;
  QLabel* bottom_info_ = nullptr;
  PWVideoPlayerView* video_view_ = nullptr;
};

// Page 1: the welcome.
class PWOnboardingViewController1 : public PWOnboardingAbstractViewController {
  Q_OBJECT

 public:
  explicit PWOnboardingViewController1(QWidget* parent = nullptr);
  unsigned screen_number() const override { return 1; }
};

// Page 2: sending to an e-mail address.
class PWOnboardingViewController2 : public PWOnboardingVideoAbstractViewController {
  Q_OBJECT

 public:
  explicit PWOnboardingViewController2(const PelorinOnboardingServices& services, QWidget* parent = nullptr);
  unsigned screen_number() const override { return 2; }
};

// Page 3: sending to other users.
class PWOnboardingViewController3 : public PWOnboardingVideoAbstractViewController {
  Q_OBJECT

 public:
  explicit PWOnboardingViewController3(const PelorinOnboardingServices& services, QWidget* parent = nullptr);
  unsigned screen_number() const override { return 3; }
};

// Page 4: receiving.
class PWOnboardingViewController4 : public PWOnboardingVideoAbstractViewController {
  Q_OBJECT

 public:
  explicit PWOnboardingViewController4(const PelorinOnboardingServices& services, QWidget* parent = nullptr);
  unsigned screen_number() const override { return 4; }
};

// Page 5: the user's own devices, with buttons to the download page.
class PWOnboardingViewController5 : public PWOnboardingVideoAbstractViewController {
  Q_OBJECT

 public:
  explicit PWOnboardingViewController5(const PelorinOnboardingServices& services, QWidget* parent = nullptr);
  unsigned screen_number() const override { return 5; }

  PAHoverButton* android_button() const { return android_button_; }
  // Any of the four buttons: the download page in the browser; the tutorial stays open.
  void buttonClicked();

 private:
  std::shared_ptr<platform::Workspace> workspace_;
  PAHoverButton* apple_button_ = nullptr;
  PAHoverButton* windows_button_ = nullptr;
  PAHoverButton* ios_button_ = nullptr;
  PAHoverButton* android_button_ = nullptr;
};
