#pragma once

#include "PelorinApp/PAReportProblemWindowControllerInterface.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// A small floating window in which the user describes a problem (at most 2000 characters) and may
// attach one regular file of at most 5 MB; Send hands both to the framework's problem report and
// does not wait for it. What is sent is only what the user typed and picked, once: the file is
// checked again when Send is pressed (still a regular file within the limit) and left out when it
// no longer is, and the message goes without it. Neither the message nor the file's content ever
// reaches a log line. Main thread.
class PAReportProblemWindowController : public QObject, public PAReportProblemWindowControllerInterface {
  Q_OBJECT

 public:
  static constexpr uint64_t kMaxChars = 2000;
  static constexpr uint64_t kFileSizeLimit = 5242880;
  // Sends a report; the framework's by default.
  using ReportSender = std::function<void(const QString& message, const QString& file)>;
  static ReportSender frameworkSender();

  // The delegate is not owned: the controller that made the window owns it.
  explicit PAReportProblemWindowController(PAReportProblemProtocol* delegate,
                                           ReportSender sender = frameworkSender());
  ~PAReportProblemWindowController() override;

  void show() override;
  void close() override;

  void addFileClicked();
  void cancelClicked();
  void sendClicked();
  // The open panel's answer: the chosen file, kept when it is within the size limit.
  void fileChosen(const QString& path);

  QDialog* window() const { return window_; }
  QPlainTextEdit* user_message() const { return user_message_; }
  QLabel* file_message() const { return file_message_; }
  QPushButton* send_button() const { return send_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QPushButton* add_file_button() const { return add_file_button_; }
  // The open panel while it is open.
  QFileDialog* open_panel() const { return open_panel_; }
  QString file_path() const { return file_path_; }
  QString message() const { return message_; }

  // The first `max` characters of `text`, one fewer when the cut would split a surrogate pair.
  static QString truncated(const QString& text, qsizetype max);
  // Whether the file is, at this moment, a regular file of at most `limit` bytes that can be
  // opened for reading (opened without blocking, then examined).
  static bool attachable(const QString& path, uint64_t limit);

  QString description() const;

 private:
  void controlTextDidChange();

  PAReportProblemProtocol* delegate_;
  ReportSender sender_;
  QString file_path_;
  QString message_;
  bool sent_ = false;
  bool trimming_ = false;
  QDialog* window_ = nullptr;
  QPlainTextEdit* user_message_ = nullptr;
  QLabel* file_message_ = nullptr;
  QPushButton* add_file_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* send_button_ = nullptr;
  QPointer<QFileDialog> open_panel_;
};
