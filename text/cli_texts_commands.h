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
  X(IsLinkToNothing, "является символической ссылкой в никуда", "is a symbolic link to nothing") \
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
  /* the end of the list */
// clang-format on
