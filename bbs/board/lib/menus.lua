-- The board's menus, as data (menu.lua runs them). A command: its key (one character, for hot
-- keys; unique in its menu), its words (typed, or abbreviated, with Enter), the help shown in
-- the list, and the action: a function, or the name of a global function; `when`, the same,
-- offers the command only while it gives true. A new command goes into its menu's list here,
-- its action into the module it belongs to. To change a menu in one board, a data folder's
-- mods/menus.lua can run this file first (runfile(BOARD .. "/lib/menus.lua")) and then
-- change the tables.

MENUS = {}

MENUS.main = {title = "Main menu", prompt = "Main",
  {key = "m", words = "messages", help = "read and write messages", action = "messages_menu"},
  {key = "f", words = "files", help = "file areas, downloads and uploads", action = "files_menu"},
  {key = "b", words = "bulletins", help = "the board's bulletins", action = "bulletins_menu"},
  {key = "o", words = "oneliners", help = "the wall: a line from each caller", action = "wall_menu"},
  {key = "u", words = "users", help = "the list of users", action = "list_users"},
  {key = "d", words = "doors", help = "games and programs", action = "doors_menu", when = "have_doors"},
  {key = "s", words = "settings", help = "your terminal settings and password", action = "settings_menu"},
  {key = "w", words = "who", help = "who is online, and you", action = "who_and_you"},
  {key = "n", words = "send", help = "send a caller a message (or /N text)", action = "send_message"},
  {key = "p", words = "page", help = "page the sysop", action = "page_sysop"},
  {key = "l", words = "last", help = "the last callers", action = "last_ten"},
  {key = "t", words = "time", help = "the date and time", action = "show_time"},
  {key = "g", words = "goodbye", help = "end the call", action = "goodbye_now"},
  {key = "!", words = "sysop", help = "the sysop's menu", action = "sysop_menu", when = "is_sysop"},
}

MENUS.messages = {title = "Messages", prompt = "Messages",
  {key = "r", words = "read new", help = "read the new messages of this area", action = "read_new"},
  {key = "h", words = "headers", help = "the list of messages, to pick one", action = "list_headers"},
  {key = "n", words = "number", help = "read from a message number on", action = "read_number"},
  {key = "t", words = "to me", help = "read the new messages to you", action = "read_to_me"},
  {key = "f", words = "find", help = "search the subjects, senders and texts", action = "find_messages"},
  {key = "e", words = "enter", help = "write a new message", action = "enter_message"},
  {key = "a", words = "area", help = "change the message area", action = "pick_area"},
  {key = "s", words = "scan", help = "areas with new messages", action = "scan_areas"},
  {key = "j", words = "join", help = "join this area", action = "join_area"},
  {key = "l", words = "leave", help = "leave this area", action = "leave_area"},
  {key = "q", words = "quit", help = "back to the main menu", action = "menu_back"},
}

MENUS.files = {title = "Files", prompt = "Files",
  {key = "l", words = "list", help = "list the files of this area", action = "list_files"},
  {key = "s", words = "search", help = "search the descriptions", action = "search_files"},
  {key = "n", words = "new", help = "files new since your last call", action = "new_files"},
  {key = "v", words = "view", help = "view a text file", action = "view_file"},
  {key = "d", words = "download", help = "download a file", action = "download"},
  {key = "u", words = "upload", help = "send the board a file", action = "upload"},
  {key = "a", words = "area", help = "change the file area", action = "pick_farea"},
  {key = "q", words = "quit", help = "back to the main menu", action = "menu_back"},
}

MENUS.settings = {title = "Settings", prompt = "Settings",
  {key = "c", words = "charset", help = "character set of your terminal", action = "set_charset"},
  {key = "l", words = "length", help = "screen length", action = "set_screen_length"},
  {key = "o", words = "colour", help = "colour on or off", action = "toggle_colour"},
  {key = "b", words = "backspace", help = "what your Backspace key sends", action = "toggle_backspace"},
  {key = "h", words = "hotkeys", help = "hot keys: one key picks a command, no Enter", action = "toggle_hot_keys"},
  {key = "p", words = "password", help = "change your password", action = "change_password"},
  {key = "s", words = "show", help = "show your settings", action = "show_settings"},
  {key = "q", words = "quit", help = "back to the main menu", action = "menu_back"},
}

MENUS.sysop = {title = "Sysop", prompt = "Sysop",
  {key = "u", words = "users", help = "the list of users", action = "list_users"},
  {key = "r", words = "record", help = "a user's record", action = "show_user_record"},
  {key = "m", words = "mark", help = "set or clear a user's sysop mark", action = "toggle_sysop_mark"},
  {key = "p", words = "password", help = "give a user a new password", action = "reset_password"},
  {key = "d", words = "delete", help = "delete a user", action = "delete_user"},
  {key = "c", words = "callers", help = "the last callers", action = "show_callers"},
  {key = "o", words = "online", help = "who is online", action = "who_is_on"},
  {key = "l", words = "logons", help = "failed log-ons: see them, forget them", action = "show_logons"},
  {key = "q", words = "quit", help = "back to the main menu", action = "menu_back"},
}

-- The doors menu is made from config.lua's DOORS when a caller opens it (doors.lua).
