#pragma once

#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinSearchBoxView.h>
#include <PelorinSend/PelorinSearchController.h>
#include <PelorinSend/PelorinSearchResultCell.h>

#include "PelorinSearchResultsView.h"
#include "PelorinSearchSpinner.h"

#include <platform/NotificationCenter.h>

#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>

// The recipient controller's state and its answers to the token field, the search model and the
// result rows. The token side is in PAUserSearchViewController.cpp, the table side in
// PAUserSearchViewController+Table.cpp.
struct PAUserSearchViewController::Private : PelorinTokenFieldDelegate,
                                             PelorinSearchControllerProtocol,
                                             PelorinSearchResultCellProtocol {
  static constexpr double row_height = 38;
  static constexpr qsizetype max_rows_shown = 4;
  static constexpr qsizetype max_objects = 10;
  // Rows are made from this many results per turn of the event loop; the rest follow in later
  // turns, so a first letter or a first fill over tens of thousands of people never holds it long.
  // The turn that answers a keystroke makes fewer: the rows in view and many pages beyond, all
  // that the view lays out before its first paint.
  static constexpr qsizetype row_slice = 4096;
  static constexpr qsizetype first_row_slice = 256;

  PAUserSearchViewController* q = nullptr;
  PAUserSearchViewProtocol* delegate = nullptr;
  std::unique_ptr<PelorinSearchController> search_controller;
  PelorinSearchRowList search_results;
  QString last_search;
  qsizetype token_count = 0;
  bool metric_search_used = false;
  bool search_email = false;
  bool no_results = false;
  bool link_mode = false;
  qsizetype hover_row = 0;
  qsizetype last_device = -1;
  qsizetype last_user = -1;
  // The results whose rows are still to come, from next_result on, and the destinations already
  // chosen, which they skip.
  PelorinSearchResultList row_source;
  qsizetype next_result = 0;
  QList<PelorinRecipient> chosen_destinations;
  bool glyphs_prepared = false;
  // Tags the centring animations, so that one ending after the rows changed does nothing.
  uint64_t centring_generation = 0;

  QWidget* view = nullptr;
  PelorinSearchBoxView* search_box_view = nullptr;
  PelorinTokenField* search_field = nullptr;
  QLabel* search_label = nullptr;
  QLabel* link_icon = nullptr;
  QLabel* link_text = nullptr;
  PelorinSearchSpinner* search_spinner = nullptr;
  PelorinSearchResultsModel* results_model = nullptr;
  PelorinSearchResultsView* table_view = nullptr;
  QPointer<QVariantAnimation> centring;
  platform::NotificationObserver avatar_observer;

  // Token side.
  QString currentSearchString() const;
  void handleInputFieldChange();
  void doDelayedSearch(const QString& text);
  void doSearchNow(const QString& text);
  void cancelLastSearchOperation();
  void searchLoading(bool loading);
  void addElement(const PelorinSearchRowModel& row);
  void removeElement(const PelorinSearchRowModel& row);
  void clearResults();
  void cursorAtEndOfSearchBox();
  bool valueContains(const PelorinTokenObject& object) const;
  double boxHeight() const;
  void sendHeight(double height);
  void inputsChanged();

  // Table side.
  // Makes the rows of up to `slice` more results; the rest follow a turn later.
  void appendRows(qsizetype slice);
  void appendMoreRows();
  // Forgets the rows and the rows still to come.
  void dropRows();
  void updateResultsTable();
  double tableHeight() const;
  void setHoverForRow(bool hover, qsizetype row);
  void moveTableSelectionBy(qsizetype delta);
  void scrollRowToCentre(qsizetype row, bool animated);
  void actionForRow(qsizetype row);
  void tableViewAction(qsizetype row);
  void tableDidScroll();
  void avatarCallback(const platform::Notification& notification);

  // PelorinTokenFieldDelegate
  QList<PelorinTokenObject> tokenFieldShouldAddObjects(PelorinTokenField* field,
                                                       const QList<PelorinTokenObject>& objects,
                                                       qsizetype index) override;
  QString tokenFieldDisplayStringForRepresentedObject(PelorinTokenField* field,
                                                      const PelorinTokenObject& object) override;
  PelorinTokenStyle tokenFieldStyleForRepresentedObject(PelorinTokenField* field,
                                                        const PelorinTokenObject& object) override;
  bool tokenFieldHasMenuForRepresentedObject(PelorinTokenField* field,
                                             const PelorinTokenObject& object) override;
  QStringList tokenFieldReadFromPasteboard(PelorinTokenField* field, const QMimeData* pasteboard) override;
  bool tokenFieldWriteRepresentedObjects(PelorinTokenField* field, const QList<PelorinTokenObject>& objects,
                                         QMimeData* pasteboard) override;
  PelorinTokenAttachmentCell tokenFieldAttachmentCellForRepresentedObject(
      PelorinTokenField* field, const PelorinTokenObject& object) override;
  void tokenFieldWillBecomeFirstResponder(PelorinTokenField* field) override;
  bool tokenFieldDoCommand(PelorinTokenField* field, EditCommand command) override;
  void tokenFieldTextDidChange(PelorinTokenField* field) override;

  // PelorinSearchControllerProtocol
  void searchControllerGotResults(PelorinSearchController* controller) override;

  // PelorinSearchResultCellProtocol
  void searchResultCell(qsizetype row, bool hover) override;
  void searchResultCellGotSelected(qsizetype row) override;
};
