# A fresh Wine prefix as the Windows program's tests run it. Sourced.

# wine_prefix_setup LOG: makes the prefix named by WINEPREFIX on DISPLAY.
# Every program runs in one virtual desktop: there Wine sees xdotool's input as
# its own, so GetAsyncKeyState reports it. Chinese texts need a CJK font behind
# the UI fonts.
wine_prefix_setup() {
    timeout 180 wineboot -i >"$1" 2>&1
    timeout 60 wineserver -w
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d varnolt /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v varnolt /d 1280x1024 /f >/dev/null 2>&1
    local face
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
            /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f >/dev/null 2>&1
    done
}
