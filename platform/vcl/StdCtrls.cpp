// List box, label and button on QListWidget, QLabel and QPushButton.
#include "platform/vcl/StdCtrls.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <optional>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/VclQt.h"

namespace {

constexpr int kDefaultItemHeight = 16;

// Every line of the list is ItemHeight pixels high.
class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
  int height = kDefaultItemHeight;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(height);
    return s;
  }
};

// The lines of a list box: each change shows at once. The widget is brought in line with the
// lines by replacing only what lies between the unchanged head and tail, so that appending to
// a long log costs one new row.
class ListStrings : public TStrings {
 public:
  QPointer<QListWidget> list;
  std::vector<std::string> shown;

 protected:
  void Changed() override {
    if (!list) return;
    size_t n = static_cast<size_t>(Count());
    size_t head = 0;
    while (head < n && head < shown.size() && shown[head] == Strings(static_cast<int>(head)))
      ++head;
    size_t tail = 0;
    while (tail < n - head && tail < shown.size() - head &&
           shown[shown.size() - 1 - tail] == Strings(static_cast<int>(n - 1 - tail)))
      ++tail;
    int current = list->currentRow();
    for (size_t i = shown.size() - tail; i > head; --i)
      delete list->takeItem(static_cast<int>(head));
    for (size_t i = head; i < n - tail; ++i)
      list->insertItem(static_cast<int>(i), ToQString(Strings(static_cast<int>(i))));
    shown.resize(0);
    for (size_t i = 0; i < n; ++i) shown.push_back(Strings(static_cast<int>(i)));
    if (current >= static_cast<int>(n)) list->setCurrentRow(-1);
  }
};

struct ListBoxImpl : TControl::Impl {
  explicit ListBoxImpl(TControl* c) : TControl::Impl(c, new QListWidget) {
    list = static_cast<QListWidget*>(widget.data());
    delegate = new RowDelegate(list);
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    strings.list = list;
  }
  QListWidget* list;
  RowDelegate* delegate;
  ListStrings strings;
};

// Label captions mark the accelerator with '&' and write a plain '&' as "&&".
QString LabelText(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return ToQString(out);
}

struct LabelImpl : TControl::Impl {
  explicit LabelImpl(TControl* c) : TControl::Impl(c, new QLabel) {
    label = static_cast<QLabel*>(widget.data());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMargin(0);
    label->setIndent(0);
    // Opaque in the window's colour, as the framework's labels are.
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    pal.setColor(QPalette::WindowText, ToQColor(clWindowText));
    label->setPalette(pal);
    label->setAutoFillBackground(true);
  }
  QLabel* label;
  bool autoSize = true;
  // The size last given through the bounds, which auto-sizing does not change: a label whose
  // auto-size goes off after its caption was set (as a form sets its labels up) has this size,
  // not the one its first caption happened to need.
  std::optional<QSize> given;

  void SetBounds(const QRect& r) override {
    given = r.size();
    TControl::Impl::SetBounds(r);
  }
  void AdjustSize() {
    if (!label) return;
    if (!autoSize) {
      if (given && label->size() != *given) label->resize(*given);
      return;
    }
    if (label->wordWrap()) {
      // Word wrap keeps the width and lets the height follow the lines.
      int w = std::max(1, given ? given->width() : label->width());
      label->resize(w, label->heightForWidth(w));
    } else {
      label->resize(label->sizeHint());
    }
  }
  void CaptionChanged(const std::string& caption) override {
    label->setText(LabelText(caption));
    AdjustSize();
  }
  void FontChanged() override {
    TControl::Impl::FontChanged();
    AdjustSize();
  }
};

struct ButtonImpl : TControl::Impl {
  explicit ButtonImpl(TControl* c) : TControl::Impl(c, new QPushButton) {
    button = static_cast<QPushButton*>(widget.data());
    QObject::connect(button, &QPushButton::clicked, button, [c] {
      DispatchEvent(c, [c] {
        if (c->OnClick) c->OnClick(c);
      });
    });
  }
  QPushButton* button;
  void CaptionChanged(const std::string& caption) override { button->setText(ToQString(caption)); }
};

}  // namespace

// ---- TListBox ------------------------------------------------------------------------------

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<ListBoxImpl>(this)) {}
TListBox::~TListBox() = default;

TStrings* TListBox::Items() {
  return &static_cast<ListBoxImpl*>(GetImpl())->strings;
}

int TListBox::ItemIndex() const {
  return static_cast<ListBoxImpl*>(GetImpl())->list->currentRow();
}

void TListBox::SetItemIndex(int index) {
  QListWidget* list = static_cast<ListBoxImpl*>(GetImpl())->list;
  if (index < 0 || index >= list->count()) {
    list->setCurrentRow(-1);
    list->clearSelection();
    return;
  }
  list->setCurrentRow(index);
  list->scrollToItem(list->item(index));
}

int TListBox::ItemHeight() const {
  return static_cast<ListBoxImpl*>(GetImpl())->delegate->height;
}

void TListBox::SetItemHeight(int h) {
  auto* impl = static_cast<ListBoxImpl*>(GetImpl());
  if (h <= 0 || impl->delegate->height == h) return;
  impl->delegate->height = h;
  // The view measures its rows again only when told that the sizes changed.
  impl->list->reset();
  impl->list->doItemsLayout();
}

// ---- TLabel --------------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, std::make_unique<LabelImpl>(this)) {}
TLabel::~TLabel() = default;

bool TLabel::AutoSize() const {
  return static_cast<LabelImpl*>(GetImpl())->autoSize;
}

void TLabel::SetAutoSize(bool a) {
  auto* impl = static_cast<LabelImpl*>(GetImpl());
  if (impl->autoSize == a) return;
  impl->autoSize = a;
  impl->AdjustSize();
}

bool TLabel::WordWrap() const {
  return static_cast<LabelImpl*>(GetImpl())->label->wordWrap();
}

void TLabel::SetWordWrap(bool w) {
  auto* impl = static_cast<LabelImpl*>(GetImpl());
  if (impl->label->wordWrap() == w) return;
  impl->label->setWordWrap(w);
  impl->AdjustSize();
}

// ---- TButton -------------------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<ButtonImpl>(this)) {}
TButton::~TButton() = default;
