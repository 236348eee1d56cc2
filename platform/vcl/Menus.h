// Main menus and menu items. Items with sub-items are drop-down menus; a top-level item without
// sub-items is a command on the menu bar itself.
#ifndef PLATFORM_VCL_MENUS_H
#define PLATFORM_VCL_MENUS_H

#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/win32/Win32.h"

// A shortcut: a virtual key in the low byte and the shift states above, as the framework codes it.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr TShortCut ShortCut(WORD key, TShortCut shift = 0) {
  return static_cast<TShortCut>(key | shift);
}

class TMainMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;  // leaves its parent

  // "&Game" underlines G; "-" is a separator.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& c);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut s);
  bool Checked() const { return FChecked; }
  void SetChecked(bool c);  // a checked radio item unchecks the others of its group
  bool RadioItem() const { return FRadioItem; }
  void SetRadioItem(bool r);
  uint8_t GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(uint8_t g);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool e);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  TMenuItem* Parent() const { return FParent; }
  int MenuIndex() const;
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  void Delete(int index);
  bool IsLine() const { return FCaption == "-"; }

  // What a click does: runs OnClick through the application's dispatch (exceptions go to its
  // handler). Disabled items do nothing when the user picks them.
  virtual void Click();
  TNotifyEvent OnClick;

  void Changed();  // the menu shown follows the item (internal)

  struct Impl;  // the Qt side (platform/vcl only)
  Impl* GetImpl() const { return FImpl.get(); }

 private:
  friend class TMainMenu;
  void TurnSiblingsOff();
  void Rebuild();  // the shown sub-items follow FItems
  std::unique_ptr<Impl> FImpl;
  std::string FCaption;
  TShortCut FShortCut = 0;
  bool FChecked = false;
  bool FRadioItem = false;
  uint8_t FGroupIndex = 0;
  bool FEnabled = true;
  bool FVisible = true;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
  TMainMenu* FMenu = nullptr;

 public:
  TMainMenu* Menu() const;  // the main menu the item belongs to, if any
};

class TMainMenu : public TComponent {
 public:
  explicit TMainMenu(TComponent* AOwner);
  ~TMainMenu() override;
  TMenuItem* Items() { return FItems; }  // the invisible root: its children are on the bar
  void Changed();                        // rebuilds what the window shows (internal)
  std::function<void()> OnChange;        // runs after every change (the form follows its bar)

  struct Impl;  // the menu bar (platform/vcl only)
  Impl* GetImpl() const { return FImpl.get(); }

 private:
  std::unique_ptr<Impl> FImpl;
  TMenuItem* FItems;
};

// A new item with this caption, owned by `owner` and added at the end of `parent`'s items: how
// the programs build their menus.
TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const std::string& caption);

#endif
