#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class PelorinProxyWindow;

// What the user answered in the proxy dialog.
class PelorinProxyWindowProtocol {
 public:
  virtual ~PelorinProxyWindowProtocol() = default;
  // Confirmed; `port` is nothing when the port text is not a number.
  virtual void proxyWindowGotHost(PelorinProxyWindow* window, const QString& host,
                                  std::optional<std::uint64_t> port, const QString& username,
                                  const QString& password) = 0;
  virtual void proxyWindowGotCancel(PelorinProxyWindow* window) = 0;
};

// The dialog in which the user confirms one proxy that needs a password: host, port, whether a
// password is needed, user name and password. OK answers only valid input; Cancel answers the
// cancel. A floating window opened without a nested event loop; it closes itself after an answer.
// Main thread.
class PelorinProxyWindow : public QDialog {
  Q_OBJECT

 public:
  explicit PelorinProxyWindow(PelorinProxyWindowProtocol* delegate, QWidget* parent = nullptr);

  // Fills the fields; `type` is the kind word ("HTTP" shows "HTTP Proxy"). A user name turns the
  // password on.
  void setProxy(const QString& host, std::uint64_t port, const QString& type, const QString& username);
  // Enables or disables the user name and password with their labels.
  void setPasswordRequired(bool required);
  void requiresPasswordToggle();
  // The host and port are filled, the user name and password too when a password is required,
  // and the port is a number from 1 to 65535 (text that is no number at all passes; its port is
  // then none).
  bool inputsValid() const;
  void okCliked();
  void cancelClicked();

  QLineEdit* host() const { return host_; }
  QLineEdit* port() const { return port_; }
  QLabel* type() const { return type_; }
  QCheckBox* requires_password() const { return requires_password_; }
  QLineEdit* username() const { return username_; }
  QLineEdit* password() const { return password_; }
  QLabel* password_text() const { return password_text_; }

  // The port field's number, or nothing when its text is not a number.
  static std::optional<std::uint64_t> portNumber(const QString& text);

 private:
  PelorinProxyWindowProtocol* delegate_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLabel* type_;
  QCheckBox* requires_password_;
  QLineEdit* username_;
  QLineEdit* password_;
  QLabel* username_text_;
  QLabel* password_text_;
};
