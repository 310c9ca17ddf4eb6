// The terminal program's texts of the station (serve, mqtt, alerts, the page), one
// line each: name, Russian, English, in UTF-8. text/texts.h makes them part
// of CliText; "{1}", "{2}"... are the caller's arguments. A text is added
// with one line before the end of the list.
#pragma once

// clang-format off
#define DOSEDESK_CLI_TEXTS_STATION(X) \
  /* alert options */ \
  X(AlertNotANumber, "{1}: «{2}» — не число", "{1}: \"{2}\" is not a number") \
  X(AlertFileUnreadable, "{1}: не удаётся прочитать «{2}»", "{1}: cannot read \"{2}\"") \
  X(AlertFileEmpty, "{1}: файл «{2}» пуст", "{1}: \"{2}\" is empty") \
  X(AlertSecretReadableByOthers, \
    "предупреждение: файл с секретом «{1}» могут читать другие пользователи (сделайте chmod 600)", \
    "warning: the secret file \"{1}\" is readable by other users (chmod 600 it)") \
  X(AlertNeeds, "для {1} нужен {2}", "{1} needs {2}") \
  X(AlertNeedsEither, "для {1} нужен {2} или {3}", "{1} needs {2} or {3}") \
  X(AlertNeedsBoth, "для {1} нужны {2} и {3}", "{1} needs {2} and {3}") \
  X(AlertNotAbove, "{1} не может быть больше {2}", "{1} must not be above {2}") \
  X(AlertNotHttpUrl, "{1}: «{2}» — не адрес http:// или https://", \
    "{1}: \"{2}\" is not an http:// or https:// URL") \
  X(AlertNotSmtpUrl, "{1}: «{2}» — не адрес smtp:// или smtps://", \
    "{1}: \"{2}\" is not smtp:// or smtps://") \
  X(AlertMailNeedsSmtp, "для параметров почты нужен --alert-smtp", \
    "the mail options need --alert-smtp") \
  X(AlertNowhereToGo, \
    "тревогам некуда уходить: укажите --alert-command, --alert-webhook, --alert-post или --alert-smtp", \
    "an alert needs somewhere to go: --alert-command, --alert-webhook, --alert-post or --alert-smtp") \
  X(AlertNoRule, \
    "получатели тревог заданы без правила: укажите --alert-on-alarm, --alert-above или --alert-lost-after", \
    "alert sinks without a rule: give --alert-on-alarm, --alert-above or --alert-lost-after") \
  /* an alert as a person reads it, in the instrument's language */ \
  X(AlertStart, "начало тревоги ({1})", "alert start ({1})") \
  X(AlertStillOn, "тревога продолжается ({1})", "alert still on ({1})") \
  X(AlertEnd, "конец тревоги ({1})", "alert end ({1})") \
  X(AlertLost, "прибор потерян: нет нового показания", "instrument lost: no new reading") \
  X(AlertBack, "прибор снова на связи", "instrument back") \
  X(AlertTest, "проверочное сообщение", "test message") \
  X(AlertReasonAlarm, "тревога прибора", "alarm") \
  X(AlertReasonMean, "среднее", "mean") \
  X(AlertReasonBoth, "тревога прибора и среднее", "alarm+mean") \
  X(AlertThresholdPart, ", порог {1}", ", threshold {1}") \
  X(AlertMeanPart, ", среднее {1}", ", mean {1}") \
  X(AlertAlarmOnPart, ", тревога включена", ", alarm on") \
  X(AlertLastReadingPart, " (последнее показание {1})", " (last reading {1})") \
  X(AlertAtPart, " в {1}", " at {1}") \
  /* the alerts' log: {1} an alert, {2} where it goes */ \
  X(AlertWorkerNotStarted, "тревоги: не запустился поток для получателя {1}", \
    "alert: the worker for {1} did not start") \
  X(AlertDescribed, "№{1} {2} от {3}", "#{1} {2} of {3}") \
  X(AlertDescribedWhy, "№{1} {2} ({3}) от {4}", "#{1} {2} ({3}) of {4}") \
  X(AlertSent, "{2}: тревога {1} отправлена", "alert {1} to {2}: sent") \
  X(AlertSendFailed, "{2}: тревога {1} не отправлена", "alert {1} to {2}: failed") \
  X(AlertDropped, "{2}: тревога {1} выброшена неотправленной: очередь из {3} заполнена", \
    "alert {1} to {2}: dropped unsent, the queue of {3} is full") \
  X(AlertRetryIn, "тревоги: {1} — новая попытка через {2} s (в очереди: {3})", \
    "alert: {1} will be tried again in {2} s ({3} pending)") \
  X(AlertInFlightAtEnd, "{2}: тревога {1} ещё отправлялась при завершении, итог неизвестен", \
    "alert {1} to {2}: still being sent at the end, outcome unknown") \
  X(AlertNotSentAtEnd, "{2}: тревога {1} не отправлена: программа завершилась", \
    "alert {1} to {2}: not sent, the program ended") \
  X(AlertsDraining, "тревоги: ждём отправки оставшихся сообщений до {1} s", \
    "alerts: waiting up to {1} s for the pending messages") \
  X(SinkCommand, "команда {1}", "command {1}") \
  X(SinkWebhook, "веб-хук {1}", "webhook {1}") \
  X(SinkTextPost, "текст на {1}", "text post to {1}") \
  X(SinkMail, "почта для {1} через {2}", "mail to {1} via {2}") \
  X(SinkCannotRun, "не удаётся запустить: {1}", "cannot run it: {1}") \
  X(SinkTimedOut, "не уложилась в {1} s, остановлена", "timed out after {1} s, ended") \
  X(SinkExit, "код выхода {1}", "exit {1}") \
  X(SinkSignal, "остановлена сигналом {1}", "ended by signal {1}") \
  X(SinkNoCurl, "libcurl не запустилась", "libcurl could not start") \
  /* Home Assistant's commands (--allow-control): {1} the payload and its topic */ \
  X(HaAsked, "{1} на {2}", "{1} on {2}") \
  X(HaTakingCommands, "команды принимаются на {1}/+/set (--allow-control)", \
    "taking commands on {1}/+/set (--allow-control)") \
  X(HaCannotSubscribe, "не удаётся подписаться на {1}", "cannot subscribe to {1}") \
  X(HaRefused, "команда {1} отклонена: {2}; ничего не отправлено", \
    "command {1} refused: {2}; nothing was sent") \
  X(HaSettingRefused, "команда {1} отклонена: {2}", "command {1} refused: {2}") \
  X(HaConfirmed, "команда {1}: {2}, подтверждено", "command {1}: {2}, confirmed") \
  X(HaNotConfirmed, "команда {1}: {2}, не подтверждено: ни один блок состояния не сообщил об этом за {3} s", \
    "command {1}: {2}, not confirmed: no status block reported it within {3} s") \
  X(HaInstrumentReports, "; прибор сообщает {1}", "; the instrument reports {1}") \
  X(HaRetained, "она сохраняемая (публикуйте команды без флага retain)", \
    "it is retained (publish commands without the retain flag)") \
  X(HaTooMany, "уже ждут команд: {1}", "{1} commands are waiting already") \
  X(HaSessionEndedNotSent, "команда {1} не отправлена: сеанс с прибором закончился", \
    "command {1} not sent: the session with the instrument ended") \
  X(HaSessionEndedUnconfirmed, "команда {1}: {2}, не подтверждено: сеанс с прибором закончился до ответа", \
    "command {1}: {2}, not confirmed: the session with the instrument ended before it answered") \
  X(HaInstrumentDown, "прибор недоступен ({1})", "the instrument is down ({1})") \
  X(HaNotANumber, "не число", "not a number") \
  X(HaOutOfRange, "вне диапазона (от {1} до {2} {3})", "out of range ({1} to {2} {3})") \
  X(HaNotOneOf, "не одно из: {1}", "not one of {1}") \
  X(HaNotEither, "не {1} и не {2}", "not {1} or {2}") \
  X(HaNotWord, "не {1}", "not {1}") \
  X(HaNotAControl, "не элемент управления", "not a control") \
  X(AllowControlNeedsMqtt, "--allow-control: команды приходят по MQTT, нужен --mqtt BROKER", \
    "--allow-control: the commands come over MQTT: it needs --mqtt BROKER") \
  /* serve --log */ \
  X(LogFolderMissing, "папки «{1}» для файла показаний нет", "the log's folder \"{1}\" is not there") \
  X(LogWritingAgain, "файл показаний {1}: запись возобновлена; потеряно строк за это время: {2}", \
    "log {1}: writing again; {2} row(s) were lost meanwhile") \
  X(LogWriteFailed, "файл показаний {1}: {2}; новая попытка со следующей строкой", \
    "log {1}: {2}; trying again with the next row") \
  /* the HTTP server */ \
  X(HttpCannotListen, "не удаётся принимать запросы на {1}: {2}", "cannot listen on {1}: {2}") \
  X(HttpNoThread, "не удаётся запустить поток HTTP-сервера", "cannot start the HTTP server's thread") \
  /* the station page: in the instrument's language, as its window */ \
  X(PageTitle, "Станция dosedesk", "dosedesk station") \
  X(PageNoInstrument, "Прибор пока не найден", "No instrument found yet") \
  X(PageNoNewReadingSince, "Нет нового показания с", "No new reading since") \
  X(PageAlarm, "ТРЕВОГА", "ALARM") \
  X(PageDose, "Доза", "Dose") \
  X(PageMeasureTime, "Время измерения", "Measure time") \
  X(PageThreshold, "Порог", "Threshold") \
  X(PageLastHours, "Последние часы", "Last hours") \
  X(PageSerial, "номер", "number") \
  /* alerts kept between runs (--alert-state) */ \
  X(AlertsKeptRestored, "{2}: сохранённых до перезапуска тревог: {1}, они отправляются первыми", \
    "{2}: {1} alerts kept from before the restart, sent first") \
  X(AlertsKeptForGoneSink, "сохранённые тревоги для {2} ({1}) выброшены: этого получателя больше нет", \
    "{1} alerts kept for {2} dropped: that sink is no longer set up") \
  X(AlertsKeptUnreadable, "сохранённые тревоги в «{1}» не прочитать ({2}): начинаем без них", \
    "the alerts kept in \"{1}\" cannot be read ({2}): starting without them") \
  X(AlertsKeepFailed, \
    "неотправленные тревоги не сохранить в «{1}» ({2}): до исправления они только в памяти", \
    "cannot keep the pending alerts in \"{1}\" ({2}): they are in memory only until that works") \
  X(AlertsKeptAgain, "неотправленные тревоги снова сохраняются в «{1}»", \
    "the pending alerts are kept in \"{1}\" again") \
  X(AlertKeptAtEnd, "{2}: тревога {1} ещё не отправлена, сохранена в «{3}» до следующего запуска", \
    "alert {1} to {2}: not sent yet, kept in \"{3}\" for the next start") \
  X(AlertStateNotFolder, "{1}: «{2}» — не папка", "{1}: \"{2}\" is not a folder") \
  X(AlertStateInUse, \
    "в «{1}» уже хранит свои неотправленные тревоги другая программа dosedesk-cli: дайте каждой свой --alert-state", \
    "another dosedesk-cli keeps its pending alerts in \"{1}\": give each program its own --alert-state") \
  X(AlertStateNotLocked, \
    "папку «{1}» не удалось занять ({2}): другая программа с тем же --alert-state перепишет неотправленные тревоги", \
    "cannot lock \"{1}\" ({2}): another program given the same --alert-state would overwrite the pending alerts") \
  /* serve */ \
  X(ServeBadListen, "--listen «{1}» — не ADDR:PORT", "--listen \"{1}\" is not ADDR:PORT") \
  X(ServeListening, "принимаю запросы на {1}", "listening on {1}") \
  X(ServeStopping, "останавливаюсь", "stopping") \
  X(ServeMoved, "прибор {1} переехал с {2} на {3}", "instrument {1} moved from {2} to {3}") \
  X(ServeServing, "обслуживаю {1} на {2}", "serving {1} on {2}") \
  X(ServeNoThread, "не удаётся запустить поток для прибора на {1}; повторю при следующем поиске", \
    "cannot start a thread for the instrument on {1}; trying again at the next look") \
  X(ServeVolumeSeen, "{1}: {2}; проверяю снова каждые {3} s", "{1}: {2}; looking again every {3} s") \
  X(ServeWritesAgain, "прибор {1} на {2} снова пишет новые блоки", \
    "instrument {1} on {2} writes new blocks again") \
  X(ServeMarkedDown, "прибор {1}: {2}; считается недоступным, пока не запишет новый", \
    "instrument {1}: {2}; marked down until it writes one") \
  X(ServeDown, "прибор {1} на {2} недоступен; ищу его снова", \
    "instrument {1} on {2} is down; looking for it again") \
  /* systemd's STATUS= line, as systemctl status shows it */ \
  X(ServeStatusNone, "прибор пока не найден", "no instrument found yet") \
  X(ServeStatusUp, "{1} работает", "{1} up") \
  X(ServeStatusDown, "{1} недоступен", "{1} down") \
  X(ServeStatusAge, " (последний блок {1} s назад)", " (newest block {1} s old)") \
  X(ServeStatusStopping, "остановка: завершающая последовательность каждому прибору", \
    "stopping: the exit sequence to every instrument") \
  /* the MQTT client */ \
  X(MqttNoClient, "не удаётся создать клиент MQTT", "cannot create an MQTT client") \
  X(MqttBadCredentials, "имя пользователя или пароль непригодны", \
    "the user name or password cannot be used") \
  X(MqttBadWillTopic, "тема доступности «{1}» недопустима", \
    "the availability topic \"{1}\" is not a valid topic") \
  X(MqttBadCaFile, "файл CA «{1}» непригоден: {2}", "the CA file \"{1}\" cannot be used: {2}") \
  X(MqttCertificate, "сертификат брокера не прошёл проверку по {1}", \
    "the broker's certificate could not be verified with {1}") \
  X(MqttNoAnswer, "нет ответа от брокера ({1})", "no answer from the broker ({1})") \
  X(MqttNoTls, "брокер не начал TLS на порту {1}: это обычный порт MQTT? ({2})", \
    "no TLS handshake from the broker on port {1}, a plain MQTT port? ({2})") \
  X(MqttTooSlow, "брокер не ответил вовремя", "the broker did not answer in time") \
  X(MqttRefused, "имя пользователя или пароль отклонены ({1})", \
    "the user name or password was refused ({1})") \
  X(MqttNoConnection, "нет соединения", "no connection") \
  X(MqttHostNotFound, "имя хоста не найдено", "the host name was not found") \
  X(MqttBrokerClosed, "брокер закрыл соединение", "the broker closed it") \
  /* mqtt and serve --mqtt */ \
  X(MqttTopicWanted, "тема для публикации, без подстановочных знаков + и #", \
    "a topic to publish under, without the wildcards + and #") \
  X(MqttPasswordUnreadable, "не удаётся прочитать файл пароля «{1}»", \
    "cannot read the password file \"{1}\"") \
  X(MqttPasswordReadableByOthers, \
    "предупреждение: файл пароля «{1}» могут читать другие пользователи (сделайте chmod 600)", \
    "warning: the password file \"{1}\" is readable by other users (chmod 600 it)") \
  X(MqttPasswordNeedsUser, "для пароля нужно имя пользователя", "a password needs a user name") \
  X(MqttBadBroker, "брокер «{1}» — не HOST и не HOST:PORT", "the broker \"{1}\" is not HOST or HOST:PORT") \
  X(MqttBroker, "брокер MQTT {1}: {2}", "MQTT broker {1}: {2}") \
  X(MqttBrokerRetry, "брокер MQTT {1}: {2}; новая попытка через {3} s", \
    "MQTT broker {1}: {2}; trying again in {3} s") \
  X(MqttConnected, "соединение с брокером MQTT {1} установлено, публикую в {2} каждые {3} s", \
    "connected to MQTT broker {1}, publishing to {2} every {3} s") \
  X(MqttReconnected, "соединение с брокером MQTT {1} восстановлено, публикую в {2} каждые {3} s", \
    "reconnected to MQTT broker {1}, publishing to {2} every {3} s") \
  X(MqttConnectionLost, "соединение потеряно", "the connection was lost") \
  X(MqttConnectionLostWhy, "соединение потеряно ({1})", "the connection was lost ({1})") \
  X(MqttStale, "{1}; публикую offline, пока он снова не запишет", \
    "{1}; publishing offline until it writes again") \
  X(MqttWritesAgain, "прибор на {1} снова пишет новые блоки состояния", \
    "the instrument on {1} writes new status blocks again") \
  X(MqttEveryRaised, "прибор опрашивается не чаще чем раз в {1} s; --every поднят до {2}", \
    "the instrument is polled at most every {1} s; --every raised to {2}") \
  X(MqttInstrumentBack, "прибор снова на {1}", "the instrument is back on {1}") \
  X(MqttLookingAgain, "снова ищу прибор каждые {1} s (--wait)", \
    "looking for the instrument again every {1} s (--wait)") \
  /* the file the pending alerts are kept in */ \
  X(AlertKeepNotReplaceable, "не файл, который можно заменить", "not a file that can be replaced") \
  X(AlertKeepTooBig, "слишком велик для списка тревог", "too big to be a list of alerts") \
  X(AlertKeepNotOurs, "не список тревог, записанный dosedesk-cli", \
    "not a list of alerts written by dosedesk-cli") \
  /* the end of the list */
// clang-format on
