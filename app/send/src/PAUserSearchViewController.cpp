#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinSearchBoxView.h>

#include <QListView>
#include <QVBoxLayout>

namespace {

constexpr int field_x = 35;
constexpr int field_width = 265;
constexpr int field_y_plain = 13;
constexpr int field_height_plain = 18;
constexpr int field_y_tokens = 9;
constexpr int field_height_tokens = 26;

}  // namespace

struct PAUserSearchViewController::Private {
  PAUserSearchViewProtocol* delegate = nullptr;
  QWidget* view = nullptr;
  PelorinSearchBoxView* box = nullptr;
  PelorinTokenField* field = nullptr;
  QListView* table = nullptr;
  QList<PelorinSearchRowModel> search_results;
  qsizetype hover_row = 0;
  qsizetype last_device = -1;
  qsizetype last_user = -1;
  bool no_results = false;
  bool search_email = false;
  bool link_mode = false;
};

PAUserSearchViewController::PAUserSearchViewController() : d(std::make_unique<Private>()) {
  d->view = new QWidget;
  auto* layout = new QVBoxLayout(d->view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  d->box = new PelorinSearchBoxView(d->view);
  d->box->setFixedHeight(d->box->height());
  d->field = new PelorinTokenField(d->box);
  d->table = new QListView(d->view);
  d->table->setFixedHeight(0);
  layout->addWidget(d->box);
  layout->addWidget(d->table);
  fixClipView();
}

PAUserSearchViewController::~PAUserSearchViewController() { delete d->view; }

void PAUserSearchViewController::setDelegate(PAUserSearchViewProtocol* delegate) { d->delegate = delegate; }
PAUserSearchViewProtocol* PAUserSearchViewController::delegate() const { return d->delegate; }

void PAUserSearchViewController::addUser(const std::shared_ptr<PelorinUser>& user) {
  if (!user) return;
  QList<PelorinTokenObject> value = d->field->value();
  if (!value.isEmpty() && std::holds_alternative<QString>(value.last())) value.removeLast();
  value.append(PelorinSearchRowModel::rowModelWithUser(user));
  d->field->setValue(value);
  if (d->delegate) d->delegate->searchViewInputsChanged(this);
}

QList<PelorinTokenObject> PAUserSearchViewController::recipientList() const { return d->field->value(); }

void PAUserSearchViewController::setLink_mode(bool link_mode) {
  d->link_mode = link_mode;
  d->box->setLink_mode(link_mode);
  d->field->setHidden(link_mode);
  d->field->setEnabled(!link_mode);
  d->table->setHidden(link_mode);
}

bool PAUserSearchViewController::link_mode() const { return d->link_mode; }

void PAUserSearchViewController::aboutToChangeView() {}

void PAUserSearchViewController::fixClipView() {
  const QList<PelorinTokenObject> value = d->field->value();
  const bool plain = value.isEmpty() || std::holds_alternative<QString>(value.first());
  d->field->setGeometry(field_x, plain ? field_y_plain : field_y_tokens, field_width,
                        plain ? field_height_plain : field_height_tokens);
}

void PAUserSearchViewController::showResults() {
  if (d->delegate) d->delegate->searchView(this, height());
}

double PAUserSearchViewController::height() const { return d->box->height() + d->table->height(); }

QWidget* PAUserSearchViewController::view() { return d->view; }
PelorinTokenField* PAUserSearchViewController::search_field() { return d->field; }
PelorinSearchBoxView* PAUserSearchViewController::search_box_view() { return d->box; }

const QList<PelorinSearchRowModel>& PAUserSearchViewController::search_results() const {
  return d->search_results;
}
qsizetype PAUserSearchViewController::hover_row() const { return d->hover_row; }
qsizetype PAUserSearchViewController::last_device() const { return d->last_device; }
qsizetype PAUserSearchViewController::last_user() const { return d->last_user; }
bool PAUserSearchViewController::no_results() const { return d->no_results; }
bool PAUserSearchViewController::search_email() const { return d->search_email; }
PelorinSearchController* PAUserSearchViewController::search_controller() const { return nullptr; }
