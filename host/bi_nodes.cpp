/* Node built-ins and the node duties of the key wait.
 *
 * nodenum setnode getnode maxnode sendnode getnodemsg: thin wrappers around nodes/node, the
 * node table of the data folder. In a safe run all but nodenum have no effect (the dispatcher
 * answers them), so a door can neither read who is on nor reach another caller.
 *
 * ZEL_NodeWait is what the key wait does for the nodes once per polling pass, outside the
 * call's hooks and safe runs (and getkey's key poll does the same): it takes the sysop's chat when the tool has called, and shows
 * the messages that have come for this call (or runs the script's nodemsg hook for them),
 * then draws the line the caller was at again. Messages therefore wait while a listing, a
 * safe run or the editor runs, and show at the next key wait of the script's own. */
#include <unistd.h>

#include <string>
#include <vector>

#include "host/zelmain.h"
#include "nodes/chat.h"
#include "nodes/node.h"
#include "terminal/comm.h"
#include "text/mystring.h"

/* Parts of setnode (in NodPart order) and of getnode. */
static const StrKeyword bi_SetParts[] = {"name", "activity", "page", ""};
enum { BI_GET_NAME, BI_GET_ACTIVITY, BI_GET_SINCE, BI_GET_FRONT, BI_GET_STATUS, BI_GET_ADDRESS, BI_GET_PAGE };
static const StrKeyword bi_GetParts[] = {"name", "activity", "since", "front", "status", "address", "page", ""};

/* ==== Script functions ==== */

/* A call without a node (its table could not be used at start-up) fails node functions. */
static bool bi_HaveNode()
{
    if (NOD_Own() != 0)
        return true;
    ERROR_LINE(0, "This call has no node: the node folder could not be used!");
    return false;
}

static std::string_view bi_View(const BiCall& c, int i)
{
    return std::string_view(bi_Text(c, i), bi_TextLen(c, i));
}

static int bi_NodeNum(BiCall& c)
{
    bi_ReturnInt(c, NOD_Own());
    return BI_CALL_DONE;
}

static int bi_SetNode(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 0), bi_SetParts);
    if (part < 0)
        return ERROR_LINE(0, "Unknown setnode() part: %s", bi_Text(c, 0));
    if (!bi_HaveNode())
        return BI_CALL_FAILED;
    int other = 0;
    if (NOD_Set((NodPart)part, bi_View(c, 1), &other) != 0)
        return BI_CALL_FAILED;
    bi_ReturnInt(c, other);
    return BI_CALL_DONE;
}

static int bi_GetNode(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 1), bi_GetParts);
    if (part < 0)
        return ERROR_LINE(0, "Unknown getnode() part: %s", bi_Text(c, 1));
    NodeInfo i = NOD_Read(bi_Int(c, 0));
    const std::string* texts[] = {&i.name, &i.activity, &i.since, &i.front, nullptr, &i.address, &i.page};
    if (part == BI_GET_STATUS)
        bi_ReturnText(c, i.online ? "online" : "free");
    else
        bi_ReturnText(c, texts[part]->c_str());
    return BI_CALL_DONE;
}

static int bi_MaxNode(BiCall& c)
{
    bi_ReturnInt(c, NOD_Highest());
    return BI_CALL_DONE;
}

static int bi_SendNode(BiCall& c)
{
    if (!bi_HaveNode())
        return BI_CALL_FAILED;
    int rc = NOD_Send(bi_Int(c, 0), NOD_Own(), NOD_OwnInfo().name, bi_View(c, 1));
    if (rc < 0)
        return BI_CALL_FAILED;
    bi_ReturnInt(c, rc == 0 ? 0 : -1);
    return BI_CALL_DONE;
}

static int bi_GetNodeMsg(BiCall& c)
{
    if (!bi_HaveNode())
        return BI_CALL_FAILED;
    int from = 0;
    std::string name, text;
    if (NOD_NextMessage(&from, &name, &text))
        bi_ReturnTextF(c, "%d:%s:%s", from, name.c_str(), text.c_str());
    else
        bi_ReturnText(c, "");
    return BI_CALL_DONE;
}

/* ==== Messages in the key wait ==== */

/* The standard form of a message on the caller's screen. */
static std::string bi_MessageLine(int from, const std::string& name, const std::string& text)
{
    if (from == 0)
        return STR_Format("*** Message from %s: %s\n", name.empty() ? "the sysop" : name.c_str(), text.c_str());
    if (name.empty())
        return STR_Format("*** Message from node %d: %s\n", from, text.c_str());
    return STR_Format("*** Message from %s on node %d: %s\n", name.c_str(), from, text.c_str());
}

/* Puts text above the line the caller is at, which is then drawn again below it. */
static void bi_AboveLine(const std::string& line, const std::string& text)
{
    if (!line.empty())
        COM_Write("\r\x1b[K", 4);
    COM_Show(text.c_str());
    COM_Write(line.data(), line.size());
}

/* The queue's size when the nodemsg hook last had it: the hook runs again only when more has
 * come (a hook that leaves its messages waiting is not asked again and again). */
static long bi_HookSaw = 0;

static void bi_Messages()
{
    long waiting = NOD_Waiting();
    if (waiting == 0 || waiting == bi_HookSaw) {
        bi_HookSaw = waiting;
        return;
    }
    std::string line = COM_CurrentLine();
    unsigned long written = COM_WriteCount();
    bool ran = false;
    ZEL_NodeMsg(&ran);
    if (ran) {
        bi_HookSaw = NOD_Waiting();
        /* What the hook wrote stands above the caller's line, drawn again. */
        if (COM_WriteCount() != written) {
            if (!COM_CurrentLine().empty())
                COM_Write("\n", 1);
            COM_Write(line.data(), line.size());
        }
        return;
    }
    bi_HookSaw = 0;
    std::string shown;
    int from = 0;
    std::string name, text;
    while (NOD_NextMessage(&from, &name, &text))
        shown += bi_MessageLine(from, name, text);
    if (!shown.empty())
        bi_AboveLine(line, shown);
}

/* ==== The sysop's chat ==== */

static int bi_ChatFd = -1;     /* the tool's connection while a chat goes on */
static bool bi_ChatOver = false;
static std::string bi_ChatPending;

/* Inside the chat's own line entry: the sysop's lines above the caller's, and the chat's end.
 * False when the chat is over. */
static bool bi_ChatPoll()
{
    std::vector<ChatLine> lines;
    int rc = NOD_ChatRead(bi_ChatFd, &bi_ChatPending, &lines);
    std::string shown;
    for (const ChatLine& l : lines) {
        if (l.kind == 'L')
            shown += "Sysop: " + l.text + "\n";
        else if (l.kind == 'Q')
            rc = -1;
    }
    if (!shown.empty())
        bi_AboveLine(COM_CurrentLine(), shown);
    if (rc != 0)
        bi_ChatOver = true;
    return !bi_ChatOver;
}

/* The chat: the caller types lines at their name, the sysop's come in between; when the
 * sysop ends it, the line the caller was at before is drawn again and the wait goes on. */
static void bi_Chat(int fd)
{
    std::string before = COM_CurrentLine();
    const NodeInfo& own = NOD_OwnInfo();
    std::string name = own.name.empty() ? "Caller" : own.name;
    std::string activity = own.activity;
    int errnoBefore = com_Errno, other = 0;
    NOD_Set(NOD_PART_PAGE, "", &other);
    NOD_Set(NOD_PART_ACTIVITY, "chatting with the sysop", &other);
    bi_ChatFd = fd;
    bi_ChatOver = false;
    bi_ChatPending.clear();
    if (NOD_ChatSend(fd, 'N', name) != 0) {
        bi_ChatOver = true;
    } else {
        if (!before.empty())
            COM_Write("\r\x1b[K", 4);
        COM_Show("\nThe sysop is here. Type to chat; the sysop ends the chat.\n\n");
    }
    while (!bi_ChatOver && com_Carrier) {
        COM_Show((name + ": ").c_str());
        char line[NOD_TEXT_MAX + 1];
        COM_GetLine(line, sizeof line, -1);
        if (bi_ChatOver || !com_Carrier)
            break;
        COM_Write("\n", 1);
        if (line[0] && NOD_ChatSend(fd, 'L', line) != 0)
            bi_ChatOver = true;
    }
    bi_ChatFd = -1;
    close(fd);
    com_Errno = errnoBefore;
    NOD_Set(NOD_PART_ACTIVITY, activity, &other);
    if (com_Carrier) {
        COM_Write("\r\x1b[K", 4);
        COM_Show("\nThe sysop has left the chat.\n\n");
        COM_Write(before.data(), before.size());
    }
}

/* ==== The key wait's node duties ==== */

static bool bi_NodeBusy = false; /* a chat or the nodemsg hook runs: no second one */

int ZEL_NodeWait()
{
    if (bi_ChatFd >= 0)
        return bi_ChatPoll() ? 0 : 1;
    if (bi_NodeBusy || bi_SafeMode() || NOD_Own() == 0)
        return 0;
    bi_NodeBusy = true;
    int fd = NOD_ChatAccept();
    if (fd >= 0)
        bi_Chat(fd);
    else
        bi_Messages();
    bi_NodeBusy = false;
    return 0;
}

/* ==== Registry rows ==== */

static const BiRow bi_NodesTable[] = {
    {"nodenum", 91, 'I', "", BI_SAFE_WORKS, bi_NodeNum},
    {"setnode", 92, 'I', "SS", BI_SAFE_NONE, bi_SetNode},
    {"getnode", 93, 'S', "IS", BI_SAFE_NONE, bi_GetNode},
    {"maxnode", 94, 'I', "", BI_SAFE_NONE, bi_MaxNode},
    {"sendnode", 95, 'I', "IS", BI_SAFE_NONE, bi_SendNode},
    {"getnodemsg", 96, 'S', "", BI_SAFE_NONE, bi_GetNodeMsg},
};

const BiRows bi_NodesRows = bi_Rows(bi_NodesTable);
