#pragma once

// Every text the program shows, in Traditional Chinese, UTF-8, for desktops
// in Taiwan, Hong Kong and Macau: each the Simplified text's sentence in
// Traditional characters and the words of Taiwan (滑鼠, 腳本, 檔案, 視窗). 播放
// names the playback throughout, the button and every sentence that speaks
// of it, as 「」 quotes a button's name. The texts that are English in every
// table stay English.
namespace varnolt::texts::zh_hant {

inline constexpr const char* kAppTitle = "Varnolt";
inline constexpr const char* kCaption = "Varnolt v2.0";

inline constexpr const char* kRecordButton = "錄製滑鼠";
inline constexpr const char* kLoadButton = "載入腳本";
inline constexpr const char* kPlayButton = "播放滑鼠";
inline constexpr const char* kHideCheck = "錄製時隱藏視窗(建議)";
inline constexpr const char* kEscSentence = "任何時候停止錄製或播放只需按下ESC鍵。";
// As Windows' own boxes in Traditional Chinese word them.
inline constexpr const char* kOkButton = "確定";
inline constexpr const char* kCancelButton = "取消";

inline constexpr const char* kRecordPrompt = "輸入要錄製滑鼠動作的時間長度（秒數）:";
inline constexpr const char* kRecordTitle = "錄製時請勿變更螢幕解析度";
inline constexpr const char* kRecordDefault = "20";
inline constexpr const char* kRecordError = "錯誤，錄製時間過長。";
inline constexpr const char* kRecordErrorTitle = "Error";
inline constexpr const char* kRecordDone = "錄製結束";

inline constexpr const char* kResolutionWarning =
    "Your current screen resolution does not match the resolution of the file to be played back. "
    "Are you sure you want to Continue ?";
inline constexpr const char* kPassesPrompt = "輸入要重複播放的次數:";
inline constexpr const char* kPassesTitle = "播放次數設定";
inline constexpr const char* kPassesDefault = "1";
inline constexpr const char* kPassesTooMany = "播放次數無效：請輸入 1 到 2147483647 之間的整數。";
// The count, then the total.
inline constexpr const char* kOffDeskQuestion =
    "此錄製的取樣點中有 %d 個（共 %d 個）不在目前桌面的任何顯示器上，"
    "例如錄製時顯示器的排列不同或桌面更大。播放時它們會落在螢幕邊緣，點擊也一樣。仍要播放嗎？";
inline constexpr const char* kInhibitReason = "Varnolt 正在播放";

inline constexpr const char* kSaveQuestion = "錄製的腳本沒有儲存，是否需要儲存？";
inline constexpr const char* kSessionEndBlocked = "錄製的腳本尚未儲存";
inline constexpr const char* kSaveFailed = "無法儲存腳本檔案";
// 「否」 and 「重試」/「取消」 as the boxes' buttons read in Traditional Chinese.
inline constexpr const char* kCloseWithoutSaving =
    "是否不儲存直接結束？選擇「否」將保留錄製內容，可稍後再次儲存。";
inline constexpr const char* kSaveHeld = "另一個程式（例如防毒軟體或同步軟體）正在使用檔案，無法儲存";
inline constexpr const char* kRetryOrCancel = "請稍後按「重試」，或按「取消」放棄這次儲存。";
inline constexpr const char* kLoadFailed = "無法載入腳本檔案";
inline constexpr const char* kNoticeRecovered = "已復原上次未儲存的錄製。";
inline constexpr const char* kRecoveryDamaged = "上次未儲存的錄製已損壞，無法復原。它已改名保留為";
inline constexpr const char* kNothingChanged = "目前的錄製內容保持不變。";
inline constexpr const char* kNothingPlayed = "未播放任何內容。";
inline constexpr const char* kReasonFollows = "：";

inline constexpr const char* kCannotOpen = "無法開啟";
inline constexpr const char* kCannotRead = "讀取失敗";
inline constexpr const char* kCannotCreate = "無法建立";
inline constexpr const char* kCannotCreateFolder = "無法建立資料夾";
inline constexpr const char* kCannotWrite = "寫入失敗";
inline constexpr const char* kCannotFlush = "寫入磁碟失敗";
inline constexpr const char* kCannotClose = "關閉檔案失敗";
inline constexpr const char* kCannotReplace = "無法取代";
inline constexpr const char* kNotAFile = "不是一般檔案";
inline constexpr const char* kOutOfMemory = "記憶體不足";

inline constexpr const char* kFileEmpty = "檔案是空的";
inline constexpr const char* kFileEndsEarly = "檔案在第 %lld 行後就結束了，但檔頭寫明有 %d 個取樣";
inline constexpr const char* kProblemOnLine = "第 %lld 行：%s";
inline constexpr const char* kLineTooLong = "第 %lld 行過長";
inline constexpr const char* kNoRoomForSamples = "記憶體不足，無法容納 %d 個取樣";
inline constexpr const char* kTooManyFields = "欄位多於應有的個數";
// A field's problem follows its name: "解析度" + "缺失".
inline constexpr const char* kFieldSavedAt = "儲存時間";
inline constexpr const char* kFieldHideWindow = "隱藏視窗";
inline constexpr const char* kFieldResolution = "解析度";
inline constexpr const char* kFieldCount = "取樣數";
inline constexpr const char* kFieldX = "X 座標";
inline constexpr const char* kFieldY = "Y 座標";
inline constexpr const char* kFieldLeft = "左鍵";
inline constexpr const char* kFieldMiddle = "中鍵";
inline constexpr const char* kFieldRight = "右鍵";
inline constexpr const char* kFieldMissing = "缺失";
inline constexpr const char* kFieldQuoteUnclosed = "的引號沒有閉合";
inline constexpr const char* kFieldAfterQuote = "的引號後有多餘的字元";
inline constexpr const char* kFieldStrayQuote = "含有不成對的引號";
inline constexpr const char* kFieldNotBool = "不是 #TRUE# 或 #FALSE#";
inline constexpr const char* kFieldOutOfRange = "超出 32 位元整數的範圍";
inline constexpr const char* kFieldNotInteger = "不是整數";

inline constexpr const char* kNoticeIdle = "按「錄製滑鼠」開始錄製。";
inline constexpr const char* kNoticePlay = "按「播放滑鼠」開始播放。";
inline constexpr const char* kNoticePlayOrRecord = "按「播放滑鼠」開始播放，或按「錄製滑鼠」重新錄製。";
inline constexpr const char* kNoticeLoad = "按「載入腳本」讀取腳本。";
inline constexpr const char* kNoticeRecording = "正在錄製，剩餘 %lld 秒。";
inline constexpr const char* kNoticePlaying = "正在播放，第 %d 遍，共 %d 遍。";
inline constexpr const char* kNoticeLoading = "正在載入腳本…";
inline constexpr const char* kNoticeSaving = "正在儲存腳本…";
inline constexpr const char* kNoticeInputLost = "播放已停止：桌面已鎖定。";
inline constexpr const char* kNoticeAdminWindow =
    "播放停止：系統管理員程式在前景，以系統管理員身分執行可播放。";
inline constexpr const char* kRecordAdminWindow =
    "錄製期間，以系統管理員身分執行的程式的視窗曾在前景，在該視窗中的點擊無法錄製。以系統管理員身分執行 "
    "Varnolt 即可錄製這些點擊。";
inline constexpr const char* kNoticeX11Only = "Wayland 桌面上只能錄製和播放 X11 視窗。";

inline constexpr const char* kNeedsX11 =
    "Varnolt 需要 X11 桌面（X11 或 XWayland）才能讀取和移動滑鼠指標，目前的桌面不提供。";
inline constexpr const char* kServerLacks =
    "X 伺服器缺少 Varnolt 所需的功能（XTest 與 XInput 2），程式無法執行。";
inline constexpr const char* kNoEngineThread =
    "系統無法為 Varnolt 建立錄製和播放所需的執行緒，程式無法執行。";
inline constexpr const char* kNeedsXcbPlatform = "needs the X11 (xcb) Qt platform, not \"%s\"";
inline constexpr const char* kXConnectionLost = "the connection to the X server was lost";

// Saving safely beside other programs: what stands in the way of a save that
// no retry can pass, and an unsaved recording whose recovery copy could not
// be written. Each cause follows kCannotReplace and kReasonFollows.
inline constexpr const char* kTargetIsFolder = "該位置是一個資料夾，不是檔案";
inline constexpr const char* kTargetNotAFile = "該位置不是一般檔案";
inline constexpr const char* kTargetReadOnly = "檔案是唯讀的";
inline constexpr const char* kCannotSyncFolder = "無法將資料夾的變更寫入磁碟";
// The notice line while the unsaved recording has no recovery copy.
inline constexpr const char* kNoticeCopyNotKept = "錄製未儲存，且無法寫入復原副本：請在關閉時儲存。";
// On stderr (and in the notice) when the program ends unasked with such a recording.
inline constexpr const char* kCopyNotKeptAtEnd = "未儲存的錄製無法保留：復原副本無法寫入";

// 命令列（varnolt play、varnolt record），寫到標準錯誤。
inline constexpr const char* kUsage =
    "用法: varnolt [play [檔案] [--passes N | --loop] [--speed 百分比] [--yes] | record 秒數 [檔案] | "
    "--help | --version]";
inline constexpr const char* kHelp =
    "不帶參數時 Varnolt 開啟視窗。帶命令時不開視窗，執行命令後結束。\n"
    "\n"
    "  play [檔案]            播放檔案（預設為視窗載入的腳本）\n"
    "    --passes N           播放 N 遍（預設 1 遍）\n"
    "    --loop               反覆播放，直到按下 ESC\n"
    "    --speed 百分比       以錄製速度的百分之幾播放，25 到 400（預設 100）\n"
    "    --yes                檔案的解析度不同或有取樣點不在任何顯示器上時也播放（否則拒絕）\n"
    "  record 秒數 [檔案]     錄製若干秒，每秒 50 個取樣點，寫入檔案（預設為視窗的腳本），並說明寫在哪裡\n"
    "  --help                 顯示本說明\n"
    "  --version              顯示版本\n"
    "\n"
    "ESC 立即結束命令，並放開播放按住的所有按鍵；按 ESC 結束的錄製仍會寫入檔案。\n"
    "\n"
    "結束狀態:\n"
    "  0    完成\n"
    "  1    無法在此執行（X 伺服器缺少 XTest 或 XInput 2）、X 伺服器已中斷，或無法寫入標準輸出或標準錯誤\n"
    "  2    命令列有誤\n"
    "  3    被 ESC 結束\n"
    "  4    未播放：解析度不同或有取樣點不在任何顯示器上，且沒有 --yes\n"
    "  5    無法讀取或寫入檔案（未寫入的錄製會被保留，並說明保留在哪裡）\n"
    "  6    沒有可播放的桌面（沒有 X 顯示、Wayland 沒有 XWayland、桌面已鎖定）\n"
    "  128+N  被訊號 N 結束（Ctrl+C 為 130，SIGTERM 為 143）\n"
    "\n"
    "要定時播放，請在桌面的顯示上定時執行命令。用 cron（crontab -e）:\n"
    "  30 9 * * 1-5  DISPLAY=:0 varnolt play --passes 3 /home/me/morning.dat\n"
    "用 systemd 計時器（臨時的使用者計時器）:\n"
    "  systemd-run --user --on-calendar='Mon..Fri 09:30' --setenv=DISPLAY=:0 varnolt play "
    "/home/me/morning.dat\n"
    "在 Windows 上用工作排程器:\n"
    "  schtasks /Create /SC DAILY /ST 09:30 /TN Varnolt /TR \"C:\\Varnolt\\varnolt.exe play "
    "C:\\Users\\me\\morning.dat\"";
inline constexpr const char* kUnknownCommand = "未知的命令 \"%s\"";
inline constexpr const char* kUnknownOption = "未知的選項 \"%s\"";
inline constexpr const char* kUnexpectedArgument = "多餘的參數 \"%s\"";
inline constexpr const char* kMissingValue = "%s 需要一個值";
inline constexpr const char* kBadPasses = "--passes 需要 1 到 2147483647 的整數，而不是 \"%s\"";
inline constexpr const char* kBadSpeed = "--speed 需要 25 到 400 的整數百分比，而不是 \"%s\"";
inline constexpr const char* kPassesAndLoop = "--passes 和 --loop 不能同時使用";
inline constexpr const char* kMissingSeconds = "record 需要錄製的秒數";
inline constexpr const char* kNoSamplesInSeconds = "\"%s\" 秒錄不到任何取樣點";
inline constexpr const char* kRefusedWithoutYes = "未播放：這裡無人回答。加上 --yes 仍然播放。";
inline constexpr const char* kNothingToPlay = "腳本中沒有可播放的取樣點。";
inline constexpr const char* kProgressPlay = "第 %d 遍，共 %d 遍，剩餘 %lld 秒";
inline constexpr const char* kProgressLoop = "第 %d 遍（直到 ESC），本遍剩餘 %lld 秒";
inline constexpr const char* kStoppedByEsc = "已被 ESC 停止。";
inline constexpr const char* kStoppedBySignal = "已被訊號 %d 停止。";
inline constexpr const char* kStoppedByCtrlC = "已被 Ctrl+C 停止。";
inline constexpr const char* kStoppedByClose = "已停止：程式被要求關閉。";
inline constexpr const char* kRecordSavedTo = "已儲存到 \"%s\"。";
inline constexpr const char* kRecordingKeptIn = "錄製已作為復原副本保留在 \"%s\"，視窗下次啟動時會提供它。";
inline constexpr const char* kFolderNotWritable = "所在資料夾不存在或無法寫入";
inline constexpr const char* kXRequestRefused = "X 伺服器拒絕了一個請求（%s），Varnolt 繼續執行";
inline constexpr const char* kCannotWriteOutput = "無法寫入標準輸出";

}  // namespace varnolt::texts::zh_hant
