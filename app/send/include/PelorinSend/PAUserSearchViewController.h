#pragma once

#include <PelorinSend/PAUserSearchViewProtocol.h>
#include <PelorinSend/PelorinSearchRowList.h>
#include <PelorinSend/PelorinTokenField.h>

#include <QList>
#include <QObject>

#include <memory>

class PelorinSearchBoxView;
class PelorinSearchController;
class PelorinUser;
class QWidget;

// The recipient area at the top of the composer: the token field the user types recipients
// into, the tokens already chosen, and under it the results table that offers matching
// devices, users and address-book addresses. Owns its search model. Main thread.
class PAUserSearchViewController : public QObject {
  Q_OBJECT
 public:
  PAUserSearchViewController();
  ~PAUserSearchViewController() override;

  void setDelegate(PAUserSearchViewProtocol* delegate);
  PAUserSearchViewProtocol* delegate() const;

  // Makes the user the last recipient (the composer opened for a person); no limit applies.
  void addUser(const std::shared_ptr<PelorinUser>& user);
  // The field's value: chosen recipients, and texts (typed, or addresses the field tokenised).
  QList<PelorinTokenObject> recipientList() const;

  void setLink_mode(bool link_mode);
  bool link_mode() const;

  // The panel is about to replace the composer: no more reactions.
  void aboutToChangeView();
  // Lays the field out for its value (one height without tokens, another with).
  void fixClipView();
  // Tells the delegate the current height.
  void showResults();
  // The box's height plus the visible results'.
  double height() const;

  QWidget* view();
  PelorinTokenField* search_field();
  PelorinSearchBoxView* search_box_view();

  // Read-only state of the results.
  const PelorinSearchRowList& search_results() const;
  qsizetype hover_row() const;
  // The rows closing the device group and the user group (-1 when none).
  qsizetype last_device() const;
  qsizetype last_user() const;
  bool no_results() const;
  bool search_email() const;
  PelorinSearchController* search_controller() const;

  struct Private;

 private:
  std::unique_ptr<Private> d;
};
