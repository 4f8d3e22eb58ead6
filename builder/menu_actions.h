// The builder's three menu actions and their prompts. Each action asks for a
// name and its files until the name is answered with an empty line, makes
// each record through makers/ and stores it in the builder's resource file
// at once.
#pragma once

// Choice 1: icons from BMP files ("Icon name: ", "    image:").
void AddIcons();
// Choice 2: bitmap buttons, each a list of icons ("Button name: ", then
// "    image:" until an empty line).
void AddButtons();
// Choice 3: mouse cursors from cursor files ("Cursor name : ", "   file name : ").
void AddCursors();
