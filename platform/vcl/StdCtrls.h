// List box, label and button.
#ifndef PLATFORM_VCL_STDCTRLS_H
#define PLATFORM_VCL_STDCTRLS_H

#include "platform/vcl/Controls.h"

class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;
  TStrings* Items();  // changes show at once
  int ItemIndex() const;
  void SetItemIndex(int index);  // selects the line and scrolls it into view; -1 selects none
  int ItemHeight() const;
  void SetItemHeight(int h);
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  ~TLabel() override;
  bool AutoSize() const;
  void SetAutoSize(bool a);  // on: the label's size follows its caption
  bool WordWrap() const;
  void SetWordWrap(bool w);
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  ~TButton() override;
};

#endif
