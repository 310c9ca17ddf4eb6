// The terminal program's texts of its commands (find, status, set, watch,
// diary, device-diary, and what every command may say), one line each:
// name, Russian, English, in UTF-8. text/texts.h makes them part of
// CliText; "{1}", "{2}"... are the caller's arguments. A text is added with
// one line before the end of the list.
#pragma once

// clang-format off
#define DOSEDESK_CLI_TEXTS_COMMANDS(X) \
  X(UsageHint, "{1} (см. dosedesk-cli --help)", "{1} (dosedesk-cli --help explains)") \
  X(UnknownOption, "неизвестный параметр «{1}» (их список: dosedesk-cli --help)", \
    "unknown option \"{1}\" (dosedesk-cli --help lists them)") \
  X(UnknownCommand, "неизвестная команда «{1}» (их список: dosedesk-cli --help)", \
    "unknown command \"{1}\" (dosedesk-cli --help lists them)") \
  X(Interrupted, "прервано", "interrupted") \
  X(NoDeviceOnVolume, "Нет подключённого прибора: {1}: {2}", "No connected device: {1}: {2}") \
  X(NoDeviceFound, "Нет подключённого прибора (просмотренные тома перечисляет «dosedesk-cli find»)", \
    "No connected device (\"dosedesk-cli find\" lists the volumes looked at)") \
  X(InstrumentStoppedAnswering, "Нет подключённого прибора: прибор на {1} перестал отвечать", \
    "No connected device: the instrument on {1} stopped answering") \
  X(InstrumentFrozen, "прибор на {1} не записал нового блока состояния за {2} s", \
    "the instrument on {1} has written no new status block for {2} s") \
  X(NoVolumes, "нет томов для просмотра", "no volumes to look at") \
  X(StandardOutputDiskFull, "стандартный вывод: диск заполнен", "standard output: the disk is full") \
  X(StandardOutputFailed, "стандартный вывод: {1}", "standard output: {1}") \
  X(IsFolder, "является папкой", "is a folder") \
  X(IsLink, "является ссылкой; укажите файл, на который она указывает", \
    "is a link; give the file it points to") \
  X(IsLinkToNothing, "является символической ссылкой, которая никуда не указывает", "is a symbolic link to nothing") \
  X(IsSocket, "является сокетом", "is a socket") \
  X(IsNotRegularFile, "не является обычным файлом", "is not a regular file") \
  X(CannotBeOpened, "не открывается: {1}", "cannot be opened: {1}") \
  X(PathProblem, "«{1}» {2}", "\"{1}\" {2}") \
  X(PathDiskFull, "«{1}»: диск заполнен", "\"{1}\": the disk is full") \
  X(WritingFailed, "не удалось записать «{1}»: {2}", "writing \"{1}\" failed: {2}") \
  X(OutputIsTheDiary, "вывод «{1}» — это сам журнал; в журнал ничего не записывается", \
    "the output \"{1}\" is the diary itself; the diary is never written to") \
  X(InterruptedLeftAsItWas, "прервано; «{1}» оставлен как был", \
    "interrupted; \"{1}\" was left as it was") \
  X(RowTakenBack, "{1}; записанная часть строки убрана из файла", \
    "{1}; the part of the row that went out was taken back off") \
  X(RowLeftTorn, "{1}; последняя строка файла — обрывок строки", \
    "{1}; the last line of the file is a piece of a row") \
  X(UnitNeedsJson, "--unit действует только с --json: текст для человека — как в окне программы", \
    "--unit needs --json: the human text is the window's own") \
  X(ModeNumber, "режим {1}", "mode {1}") \
  X(Confirmed, "подтверждено", "confirmed") \
  X(NotConfirmed, "не подтверждено: ни один блок состояния не сообщил о новом состоянии за {1} s", \
    "not confirmed: no status block reported the new state within {1} s") \
  X(SentMode, "режим {1}", "mode {1}") \
  X(SentThreshold, "порог {1} {2}", "{1} threshold {2}") \
  X(SentBackgroundOn, "вычитание фона включено ({1})", "background on ({1})") \
  X(SentBackgroundOff, "вычитание фона выключено", "background off") \
  X(SentLanguage, "язык {1}", "language {1}") \
  X(SentClock, "часы {1}", "clock {1}") \
  X(SentDoseCleared, "доза сброшена", "dose cleared") \
  X(SentDeviceDiaryPeriod, "период приборного журнала {1}", "device diary period {1}") \
  X(SentDeviceDiaryCleared, "приборный журнал очищен", "device diary cleared") \
  X(SentDeviceDiaryRecord, "в приборный журнал записана запись", "device diary record written") \
  X(ModeHasNoThreshold, "у режима прибора {1} нет порога; ничего не отправлено", \
    "the instrument's mode {1} has no threshold; nothing was sent") \
  X(NoBackgroundSample, "вычитание фона: у прибора ещё нет пробы фона для вычитания (он сообщает {1}); ничего не отправлено", \
    "background on: the instrument has no background sample to subtract yet (it reports {1}); nothing was sent") \
  X(WantedClock, "now или настоящее время «ГГГГ-ММ-ДД ЧЧ:ММ:СС» с 2000 по 2099 год", \
    "now, or a real time \"YYYY-MM-DD HH:MM:SS\" from 2000 to 2099") \
  X(WantedNumber, "число", "a number") \
  X(WantedOnOff, "on или off", "on or off") \
  X(WantedLanguage, "ru или en", "ru or en") \
  X(WantedPeriod, "off, 1, 5 или 30", "off, 1, 5 or 30") \
  X(WantedMode, "одно из: scan, gamma, dose, alpha, beta", "one of scan, gamma, dose, alpha, beta") \
  X(EveryRaised, "прибор опрашивается не чаще раза в {1} s; --every увеличен до {1}", \
    "the instrument is polled at most every {1} s; --every raised to {1}") \
  X(WantedEvery, "число секунд от 0.7 до 86400", "a number of seconds from 0.7 to 86400") \
  X(WantedCount, "целое число строк от 1 до 1000000000", "a whole number of rows from 1 to 1000000000") \
  X(RecordsOne, "{1} запись", "{1} record") \
  X(RecordsFew, "{1} записи", "{1} records") \
  X(RecordsMany, "{1} записей", "{1} records") \
  X(StatsPeriod, "период", "period") \
  X(StatsMode, "режим", "mode") \
  X(StatsUnit, "единица", "unit") \
  X(StatsRecords, "записей", "records") \
  X(StatsMin, "мин.", "min") \
  X(StatsMean, "среднее", "mean") \
  X(StatsMax, "макс.", "max") \
  X(StatsInAlarm, "в тревоге", "in alarm") \
  X(StatsDose, "доза ({1})", "dose ({1})") \
  X(StatsAnnualDose, "оценка годовой дозы: {1} {2} (средняя мощность дозы гамма, {3} {4}, за год)", \
    "annual dose estimate: {1} {2} (the mean gamma dose rate, {3} {4}, over a year)") \
  X(ReportTitle, "Отчёт по журналу", "Diary report") \
  X(ReportNoModeRecords, "В журнале нет записей с режимом.", "The diary holds no records with a mode.") \
  X(ReportChartRange, "{1}, с {2} по {3}", "{1}, {2} to {3}") \
  X(ReportTitleMark, "прибор {1}", "instrument {1}") \
  X(ReportDailyMean, "{1}: среднее за день ({2})", "{1}: daily mean ({2})") \
  X(ReportLegendRecord, "запись", "record") \
  X(ReportLegendAlarmRecord, "запись во время тревоги", "record during an alarm") \
  X(ReportLegendAlarmPeriod, "период тревоги", "alarm period") \
  X(ReportLegendTitleChanges, "смена заголовка прибора (номера — как в таблице «Приборы»). Разрывы линии — паузы дольше нескольких периодов записи.", \
    "device title changes (numbers as in Instruments). Gaps in the line are pauses longer than a few record periods.") \
  X(ReportSummary, "Сводка", "Summary") \
  X(ReportMode, "Режим", "Mode") \
  X(ReportUnit, "Единица", "Unit") \
  X(ReportRecords, "Записей", "Records") \
  X(ReportFirst, "Первая", "First") \
  X(ReportLast, "Последняя", "Last") \
  X(ReportMin, "Мин.", "Min") \
  X(ReportMean, "Среднее", "Mean") \
  X(ReportMax, "Макс.", "Max") \
  X(ReportNoMode, "без режима", "no mode") \
  X(ReportRowsWithoutMode, "строки без режима и значения", "rows without a mode and value") \
  X(ReportAlarmPeriods, "Периоды тревоги ({1})", "Alarm periods ({1})") \
  X(ReportNoAlarm, "Ни одна запись не сделана во время тревоги.", "No record was taken during an alarm.") \
  X(ReportStart, "Начало", "Start") \
  X(ReportEnd, "Конец", "End") \
  X(ReportDuration, "Длительность", "Duration") \
  X(ReportDiaryEnds, "{1} (конец журнала)", "{1} (diary ends)") \
  X(ReportAlarmsListed, "Показаны первые {1} из {2} периодов тревоги.", \
    "The first {1} of {2} alarm periods are listed.") \
  X(ReportInstruments, "Приборы", "Instruments") \
  X(ReportDeviceTitle, "Заголовок прибора", "Device title") \
  X(ReportNoTitleRow, "(нет строки заголовка)", "(no title row)") \
  X(ReportMarksDropped, "Смены заголовка, не отмеченные на графике: ещё {1}.", \
    "{1} further title changes are not marked on the chart.") \
  X(ReportDays, "Дни", "Days") \
  X(ReportDay, "День", "Day") \
  X(ReportInAlarm, "В тревоге", "In alarm") \
  X(ReportDoseReceived, "Полученная доза (mSv)", "Dose received (mSv)") \
  X(ReportDayRowsListed, "Показаны первые строки ({1}); все их даёт {2}.", \
    "The first {1} rows are listed; {2} gives them all.") \
  X(RowsPassedOver, "Пропущены строки, которые не являются записями этой программы: {1}", \
    "{1} rows that are not records of this program were passed over") \
  X(DiaryCannotBeRead, "«{1}» не удалось прочитать", "\"{1}\" could not be read") \
  X(NotADiary, "«{1}» не является журналом, записанным dosedesk ({2})", \
    "\"{1}\" is not a diary written by dosedesk ({2})") \
  X(DiaryEmpty, "он пуст", "it is empty") \
  X(DiaryUnfinished, "он заканчивается обрывком незавершённой записи (выберите его один раз в dosedesk, чтобы её завершить)", \
    "it ends in a piece of a write that was never completed (choose it once in dosedesk to complete it)") \
  X(DiaryStartsWrong, "он начинается не так, как журнал", "it does not start like one") \
  X(DiaryEndsWrong, "он не заканчивается закрывающими тегами журнала", \
    "it does not end with the diary's closing tags") \
  X(DiaryTableEndsEarly, "его таблица кончается раньше файла: второй «</table>» или что-то ещё после закрывающих тегов", \
    "its table ends before the file does: a second \"</table>\", or more behind the closing tags") \
  X(DiaryRowTooLong, "в нём есть строка длиннее, чем бывают строки журнала (1 MB)", \
    "it holds a row longer than a diary's rows can be (1 MB)") \
  X(NothingWritten, "Ничего не записано.", "Nothing was written.") \
  X(ExportNotWhole, "Строки, записанные до этого, — не весь экспорт.", \
    "The rows written before this are not a whole export.") \
  X(StatsNotWhole, "Строки, записанные до этого, — не вся статистика.", \
    "The rows written before this are not whole statistics.") \
  X(NotALocalTime, "{1} «{2}» — не местные дата или время (2026-12-21, 2026-12-21T08:30 или 2026-12-21T08:30:15)", \
    "{1} \"{2}\" is not a local date or time (2026-12-21, 2026-12-21T08:30 or 2026-12-21T08:30:15)") \
  /* the end of the list */
// clang-format on
