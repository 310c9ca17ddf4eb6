# The diary as the whole-program tests expect it: the fixed bytes (the
# header and header row of an empty diary, the closing tags) and its shape.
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

# check_diary FILE : the diary is one whole document: header and header
# row, then device-title rows and whole record rows only, exactly one
# "</table>", the closing tags at the very end, records numbered 1..n.
# Sets DIARY_ROWS (n) and DIARY_WHY (why not, on failure).
check_diary() {
  local f="$1" lang head size
  DIARY_ROWS=0; DIARY_WHY=""
  [ -f "$f" ] || { DIARY_WHY="no file"; return 1; }
  size="$(stat -c %s "$f")"
  for lang in en ru; do
    head="${S_DIR:-/tmp}/.head-$lang"
    [ -f "$head" ] || diary_empty_head "$lang" > "$head"
    cmp -s -n "$(stat -c %s "$head")" "$head" "$f" && break
    lang=""
  done
  [ -n "$lang" ] || { DIARY_WHY="does not begin with the header and header row"; return 1; }
  local hsize; hsize="$(stat -c %s "${S_DIR:-/tmp}/.head-$lang")"
  [ "$(tail -c ${#DIARY_CLOSING} "$f")" = "$DIARY_CLOSING" ] ||
    { DIARY_WHY="does not end with $DIARY_CLOSING (ends: $(tail -c 60 "$f" | cat -v))"; return 1; }
  local tables; tables="$(LC_ALL=C grep -ao '</table>' "$f" | wc -l)"
  [ "$tables" = 1 ] || { DIARY_WHY="holds \"</table>\" $tables times"; return 1; }
  local body="${S_DIR:-/tmp}/.body"
  # The rows between the header row and the closing tags, one per line; a
  # title row keeps its line end as \001.
  tail -c +"$((hsize + 1))" "$f" | head -c "$((size - hsize - ${#DIARY_CLOSING}))" |
    LC_ALL=C tr '\n' '\001' |
    LC_ALL=C sed -e 's/<tr align = center>/\n&/g' -e 's/<tr style="color: #FF0000">/\n&/g' \
      -e 's/<tr><td colspan = "8"><p>/\n&/g' | LC_ALL=C sed '1{/^$/d}' > "$body"
  local title_re='^<tr><td colspan = "8"><p>.*</p></td></tr>'$'\001''$'
  local cell='<td>[^<>]*</td>'
  local row_re='^<tr( align = center| style="color: #FF0000")><td>[0-9]+</td><td>[0-9]{2}\.[0-9]{2}\.[0-9]{4}</td><td>[0-9]{2}:[0-9]{2}:[0-9]{2}</td>'"($cell){3}(($cell){2})?"'</tr>$'
  local opener='<tr><td colspan = "8"><p>'
  [ "$(LC_ALL=C head -c ${#opener} "$body")" = "$opener" ] ||
    { DIARY_WHY="no device-title row after the header row"; return 1; }
  local bad; bad="$(LC_ALL=C grep -avE -e "$title_re" -e "$row_re" "$body" | head -3 | cut -c1-300 | cat -v)"
  [ -z "$bad" ] || { DIARY_WHY="not a whole row: $bad"; return 1; }
  local nums; nums="$(LC_ALL=C grep -aoE '^<tr( align = center| style="color: #FF0000")><td>[0-9]+</td>' "$body" |
    LC_ALL=C sed -E 's/.*<td>([0-9]+)<\/td>$/\1/')"
  DIARY_ROWS="$(printf '%s' "$nums" | grep -c .)"
  local want=""; [ "$DIARY_ROWS" -gt 0 ] && want="$(seq 1 "$DIARY_ROWS")"
  [ "$nums" = "$want" ] || { DIARY_WHY="record numbers not 1..$DIARY_ROWS: $(printf '%s' "$nums" | tr '\n' ' ' | cut -c1-200)"; return 1; }
  return 0
}
