#pragma once
// The viewer takes keys as the low 8 bits of a key code, in the numbering its key
// bindings were made for, where page up is 312 and the arrows are 316 to 319 (so
// left and right arrive as "<" and ">" and change the gamma, page up as "8" and
// looks up). wxWidgets 3 dropped two codes before the navigation keys and moved
// page up and down behind the function keys; this puts them back first.
//
// Only the characters (codes below 256) and the navigation block that the key
// bindings rely on (312 to 319) are reduced that way. Every other key (function
// keys, modifiers, the keypad) would land on some character by chance, F14 on
// "c", which closes the images: such keys are no key at all.

// The viewer's "no key": a key that reaches no binding.
constexpr char noKey = 0;

// The code the viewer's numbering gives the key of wxWidgets code `wxKeyCode`.
int viewerKeyCode(int wxKeyCode);

// What the viewer receives for the key: the low 8 bits of that code, or noKey
// for a key outside the viewer's range.
char viewerKey(int wxKeyCode);
