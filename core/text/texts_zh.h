#pragma once

// Every text the program shows, in Chinese, UTF-8: the program's first
// language, byte for byte as it always showed them.
namespace varnolt::texts::zh {

inline constexpr const char* kAppTitle = "Varnolt";
inline constexpr const char* kCaption = "Varnolt v2.0";

inline constexpr const char* kRecordButton = "录制鼠标";
inline constexpr const char* kLoadButton = "加载脚本";
inline constexpr const char* kPlayButton = "回放鼠标";
inline constexpr const char* kHideCheck = "录制时隐藏窗口(建议)";
inline constexpr const char* kEscSentence = "任何时候停止录制或播放只需按下ESC键。";
// The input box's buttons, worded as the system's own message boxes word them.
inline constexpr const char* kOkButton = "确定";
inline constexpr const char* kCancelButton = "取消";

inline constexpr const char* kRecordPrompt = "输入要录制鼠标动作的时长（秒数）:";
inline constexpr const char* kRecordTitle = "录制时请勿改变屏幕分辨率";
inline constexpr const char* kRecordDefault = "20";
inline constexpr const char* kRecordError = "错误, 录制时间过长。";
inline constexpr const char* kRecordErrorTitle = "Error";
inline constexpr const char* kRecordDone = "录制结束";

inline constexpr const char* kResolutionWarning =
    "Your current screen resolution does not match the resolution of the file to be played back. "
    "Are you sure you want to Continue ?";
inline constexpr const char* kPassesPrompt = "输入要重复的回放次数:";
inline constexpr const char* kPassesTitle = "回放次数设置";
inline constexpr const char* kPassesDefault = "1";
inline constexpr const char* kPassesTooMany = "回放次数无效：请输入 1 到 2147483647 之间的整数。";
// Asked before a playback whose samples lie off every monitor: the count, then the total.
inline constexpr const char* kOffDeskQuestion =
    "此录制的采样点中有 %d 个（共 %d 个）不在当前桌面的任何显示器上，"
    "例如录制时显示器的排列不同或桌面更大。回放时它们会落在屏幕边缘，点击也一样。仍要回放吗？";
// Why the screen saver waits, as the desktop may show it.
inline constexpr const char* kInhibitReason = "Varnolt 正在回放";

inline constexpr const char* kSaveQuestion = "录制的脚本没保存，是否需要保存 ?";
// Why the program holds back the end of the desktop session.
inline constexpr const char* kSessionEndBlocked = "录制的脚本尚未保存";
inline constexpr const char* kSaveFailed = "无法保存脚本文件";
inline constexpr const char* kCloseWithoutSaving =
    "是否不保存直接退出？选择“否”将保留录制内容，可稍后再次保存。";
// A save whose file another program holds (a virus scanner, a sync client):
// the user may close that program and try again.
inline constexpr const char* kSaveHeld = "另一个程序（例如杀毒软件或同步软件）正在占用文件，无法保存";
inline constexpr const char* kRetryOrCancel = "请稍后点击“重试”，或点击“取消”放弃这次保存。";
inline constexpr const char* kLoadFailed = "无法加载脚本文件";
// A recording that was not saved when the program last ended.
inline constexpr const char* kNoticeRecovered = "已恢复上次未保存的录制。";
inline constexpr const char* kRecoveryDamaged = "上次未保存的录制已损坏，无法恢复。它已改名保留为";
inline constexpr const char* kNothingChanged = "当前的录制内容保持不变。";
inline constexpr const char* kNothingPlayed = "未回放任何内容。";
// Between what failed and the reason for it.
inline constexpr const char* kReasonFollows = "：";

// What went wrong with a file; the system's own reason follows.
inline constexpr const char* kCannotOpen = "无法打开";
inline constexpr const char* kCannotRead = "读取失败";
inline constexpr const char* kCannotCreate = "无法创建";
inline constexpr const char* kCannotCreateFolder = "无法创建文件夹";
inline constexpr const char* kCannotWrite = "写入失败";
inline constexpr const char* kCannotFlush = "写入磁盘失败";
inline constexpr const char* kCannotClose = "关闭文件失败";
inline constexpr const char* kCannotReplace = "无法替换";
inline constexpr const char* kNotAFile = "不是普通文件";
inline constexpr const char* kOutOfMemory = "内存不足";

// Why a script file cannot be loaded.
inline constexpr const char* kFileEmpty = "文件是空的";
inline constexpr const char* kFileEndsEarly = "文件在第 %lld 行后就结束了，但文件头写明有 %d 个采样";
inline constexpr const char* kProblemOnLine = "第 %lld 行：%s";
inline constexpr const char* kLineTooLong = "第 %lld 行过长";
inline constexpr const char* kNoRoomForSamples = "内存不足，无法容纳 %d 个采样";
inline constexpr const char* kTooManyFields = "字段多于应有的个数";
// A field's problem follows its name: "分辨率" + "缺失".
inline constexpr const char* kFieldSavedAt = "保存时间";
inline constexpr const char* kFieldHideWindow = "隐藏窗口";
inline constexpr const char* kFieldResolution = "分辨率";
inline constexpr const char* kFieldCount = "采样数";
inline constexpr const char* kFieldX = "X 坐标";
inline constexpr const char* kFieldY = "Y 坐标";
inline constexpr const char* kFieldLeft = "左键";
inline constexpr const char* kFieldMiddle = "中键";
inline constexpr const char* kFieldRight = "右键";
inline constexpr const char* kFieldMissing = "缺失";
inline constexpr const char* kFieldQuoteUnclosed = "的引号没有闭合";
inline constexpr const char* kFieldAfterQuote = "的引号后有多余的字符";
inline constexpr const char* kFieldStrayQuote = "含有不成对的引号";
inline constexpr const char* kFieldNotBool = "不是 #TRUE# 或 #FALSE#";
inline constexpr const char* kFieldOutOfRange = "超出 32 位整数的范围";
inline constexpr const char* kFieldNotInteger = "不是整数";

inline constexpr const char* kNoticeIdle = "点击“录制鼠标”开始录制。";
inline constexpr const char* kNoticePlay = "点击“回放鼠标”开始回放。";
inline constexpr const char* kNoticePlayOrRecord = "点击“回放鼠标”开始回放，或点击“录制鼠标”重新录制。";
inline constexpr const char* kNoticeLoad = "点击“加载脚本”读取脚本。";
inline constexpr const char* kNoticeRecording = "正在录制，剩余 %lld 秒。";
inline constexpr const char* kNoticePlaying = "正在回放，第 %d 遍，共 %d 遍。";
inline constexpr const char* kNoticeLoading = "正在加载脚本…";
inline constexpr const char* kNoticeSaving = "正在保存脚本…";
// After a playback that stopped because the workstation was locked or a
// secure desktop (UAC, Ctrl+Alt+Del) took the input.
inline constexpr const char* kNoticeInputLost = "回放已停止：桌面已锁定。";
// After a playback that stopped because a window of a program run as
// administrator had the input, which the system keeps from the program; one
// line of the label, as every notice.
inline constexpr const char* kNoticeAdminWindow = "回放停止：管理员程序在前台，以管理员身份运行可回放。";
// Follows the end of a recording during which such a window was in front.
inline constexpr const char* kRecordAdminWindow =
    "录制期间，以管理员身份运行的程序的窗口曾在前台，在该窗口中的点击无法录制。以管理员身份运行 Varnolt "
    "即可录制这些点击。";
// Shown in place of the idle notice at start on XWayland.
inline constexpr const char* kNoticeX11Only = "Wayland 桌面上只能录制和回放 X11 窗口。";

// Refusals at start-up, on a desktop the program cannot work on.
inline constexpr const char* kNeedsX11 =
    "Varnolt 需要 X11 桌面（X11 或 XWayland）才能读取和移动鼠标指针，当前桌面不提供。";
inline constexpr const char* kServerLacks =
    "X 服务器缺少 Varnolt 所需的功能（XTest 与 XInput 2），程序无法运行。";
// The system would not make the thread that runs recordings and playbacks.
inline constexpr const char* kNoEngineThread = "系统无法为 Varnolt 创建录制和回放所需的线程，程序无法运行。";
inline constexpr const char* kNeedsXcbPlatform = "needs the X11 (xcb) Qt platform, not \"%s\"";
// On stderr when the X server went away under the running program.
inline constexpr const char* kXConnectionLost = "the connection to the X server was lost";

// Saving safely beside other programs: what stands in the way of a save that
// no retry can pass, and an unsaved recording whose recovery copy could not
// be written. Each cause follows kCannotReplace and kReasonFollows.
inline constexpr const char* kTargetIsFolder = "该位置是一个文件夹，不是文件";
inline constexpr const char* kTargetNotAFile = "该位置不是普通文件";
inline constexpr const char* kTargetReadOnly = "文件是只读的";
inline constexpr const char* kCannotSyncFolder = "无法将文件夹的更改写入磁盘";
// The notice line while the unsaved recording has no recovery copy.
inline constexpr const char* kNoticeCopyNotKept = "录制未保存，且无法写入恢复副本：请在关闭时保存。";
// On stderr (and in the notice) when the program ends unasked with such a recording.
inline constexpr const char* kCopyNotKeptAtEnd = "未保存的录制无法保留：恢复副本无法写入";

// 命令行（varnolt play、varnolt record），写到标准错误。
inline constexpr const char* kUsage =
    "用法: varnolt [play [文件] [--passes N | --loop] [--speed 百分比] [--yes] | record 秒数 [文件] | "
    "--help | --version]";
inline constexpr const char* kHelp =
    "不带参数时 Varnolt 打开窗口。带命令时不开窗口，执行命令后退出。\n"
    "\n"
    "  play [文件]            回放文件（默认为窗口加载的脚本）\n"
    "    --passes N           回放 N 遍（默认 1 遍）\n"
    "    --loop               反复回放，直到按下 ESC\n"
    "    --speed 百分比       以录制速度的百分之几回放，25 到 400（默认 100）\n"
    "    --yes                文件的分辨率不同或有样本不在任何显示器上时也回放（否则拒绝）\n"
    "  record 秒数 [文件]     录制若干秒，每秒 50 个样本，写入文件（默认为窗口的脚本），并说明写在哪里\n"
    "  --help                 显示本说明\n"
    "  --version              显示版本\n"
    "\n"
    "ESC 立即结束命令，并松开回放按住的所有按键；按 ESC 结束的录制仍会写入文件。\n"
    "\n"
    "退出状态:\n"
    "  0    完成\n"
    "  1    无法在此运行（X 服务器缺少 XTest 或 XInput 2）、X 服务器已断开，或无法写入标准输出或标准错误\n"
    "  2    命令行有误\n"
    "  3    被 ESC 结束\n"
    "  4    未回放：分辨率不同或有样本不在任何显示器上，且没有 --yes\n"
    "  5    无法读取或写入文件（未写入的录制会被保留，并说明保留在哪里）\n"
    "  6    没有可回放的桌面（没有 X 显示、Wayland 没有 XWayland、桌面已锁定）\n"
    "  128+N  被信号 N 结束（Ctrl+C 为 130，SIGTERM 为 143）\n"
    "\n"
    "要定时回放，请在桌面的显示上定时运行命令。用 cron（crontab -e）:\n"
    "  30 9 * * 1-5  DISPLAY=:0 varnolt play --passes 3 /home/me/morning.dat\n"
    "用 systemd 定时器（临时的用户定时器）:\n"
    "  systemd-run --user --on-calendar='Mon..Fri 09:30' --setenv=DISPLAY=:0 varnolt play "
    "/home/me/morning.dat\n"
    "在 Windows 上用任务计划程序:\n"
    "  schtasks /Create /SC DAILY /ST 09:30 /TN Varnolt /TR \"C:\\Varnolt\\varnolt.exe play "
    "C:\\Users\\me\\morning.dat\"";
inline constexpr const char* kUnknownCommand = "未知命令 \"%s\"";
inline constexpr const char* kUnknownOption = "未知选项 \"%s\"";
inline constexpr const char* kUnexpectedArgument = "多余的参数 \"%s\"";
inline constexpr const char* kMissingValue = "%s 需要一个值";
inline constexpr const char* kBadPasses = "--passes 需要 1 到 2147483647 的整数，而不是 \"%s\"";
inline constexpr const char* kBadSpeed = "--speed 需要 25 到 400 的整数百分比，而不是 \"%s\"";
inline constexpr const char* kPassesAndLoop = "--passes 和 --loop 不能同时使用";
inline constexpr const char* kMissingSeconds = "record 需要录制的秒数";
inline constexpr const char* kNoSamplesInSeconds = "\"%s\" 秒录不到任何样本";
inline constexpr const char* kRefusedWithoutYes = "未回放：这里无人回答。加上 --yes 仍然回放。";
inline constexpr const char* kNothingToPlay = "脚本中没有可回放的样本。";
inline constexpr const char* kProgressPlay = "第 %d 遍，共 %d 遍，剩余 %lld 秒";
inline constexpr const char* kProgressLoop = "第 %d 遍（直到 ESC），本遍剩余 %lld 秒";
inline constexpr const char* kStoppedByEsc = "已被 ESC 停止。";
inline constexpr const char* kStoppedBySignal = "已被信号 %d 停止。";
inline constexpr const char* kStoppedByCtrlC = "已被 Ctrl+C 停止。";
inline constexpr const char* kStoppedByClose = "已停止：程序被要求关闭。";
inline constexpr const char* kRecordSavedTo = "已保存到 \"%s\"。";
inline constexpr const char* kRecordingKeptIn = "录制已作为恢复副本保留在 \"%s\"，窗口下次启动时会提供它。";
inline constexpr const char* kFolderNotWritable = "所在文件夹不存在或无法写入";
inline constexpr const char* kXRequestRefused = "X 服务器拒绝了一个请求（%s），Varnolt 继续运行";
inline constexpr const char* kCannotWriteOutput = "无法写入标准输出";

}  // namespace varnolt::texts::zh
