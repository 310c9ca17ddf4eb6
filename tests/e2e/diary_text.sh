# The diary's fixed bytes as the whole-program tests expect them: the header
# and header row of an empty diary, and the closing tags.
DIARY_CLOSING='</table></body></html>'
DIARY_HEAD_EN=$'<!DOCTYPE html>\n<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">\n<title>Diary</title></head><body>\n<table border="1" width="1">\n<tr><td>NN</td>\n<td>Date</td>\n<td>Time</td>\n<td>Dose(mSv)</td>\n<td>Exposure(min)</td>\n<td>Mode</td>\n<td>Value</td>\n<td>Stat. mist.(%)</td></tr>\n'
DIARY_HEAD_RU_UTF8=$'<!DOCTYPE html>\n<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">\n<title>Журнал</title></head><body>\n<table border="1" width="1">\n<tr><td>NN</td>\n<td>Дата</td>\n<td>Время</td>\n<td>Доза(мЗв)</td>\n<td>Экспозиция(мин)</td>\n<td>Режим</td>\n<td>Величина</td>\n<td>Стат. погр.(%)</td></tr>\n'
# diary_empty_head en|ru : header and header row, windows-1251
diary_empty_head() {
  if [ "$1" = en ]; then
    printf '%s' "$DIARY_HEAD_EN"
  else
    printf '%s' "$DIARY_HEAD_RU_UTF8" | iconv -f UTF-8 -t CP1251
  fi
}
