/* Resource and control ids of dosedesk, each written here only. Read by the
   resource script (windres), the program (ui/controls.h), the Windows-side
   test driver (tools/e2e/driver.cpp) and the shell tests (tests/wine/ids.sh
   turns every "#define NAME NUMBER" line into a shell variable NAME), so keep
   to plain "#define NAME NUMBER" lines: no expressions, no declarations. */
#ifndef DOSEDESK_RESOURCE_H
#define DOSEDESK_RESOURCE_H

#define IDD_MAIN 100
#define IDI_APP 128
#define IDR_ALARM_SOUND 129

/* Controls of dialog IDD_MAIN. IDC_NONE marks the ones the program never
   addresses: the lower edge line of the short window, the ":" and "/"
   between the clock fields (0, as the template always had them). */
#define IDC_NONE 0
#define IDC_MEASURE_GROUP 1008
#define IDC_MODE_LIST 1009
#define IDC_PANEL 1010
#define IDC_BACKGROUND 1011
#define IDC_THRESHOLD_LABEL 1012
#define IDC_UNIT 1014
#define IDC_CLEAR_DOSE 1015
#define IDC_DIARY_GROUP 1016
#define IDC_DIARY_CLEAR 1021
#define IDC_DIARY_WRITE 1022
#define IDC_LANGUAGE_GROUP 1023
#define IDC_RUSSIAN 1028
#define IDC_ENGLISH 1029
#define IDC_EXIT 1031
#define IDC_RESET 1033
#define IDC_TIME 1035
#define IDC_DIARY_TOGGLE 1036
#define IDC_SYNC 1037
#define IDC_HOUR 1038
#define IDC_MINUTE 1039
#define IDC_DAY 1040
#define IDC_MONTH 1041
#define IDC_YEAR 1042
#define IDC_UNIT_SUP 1114
/* The threshold field is created at run time, not by the template. */
#define IDC_THRESHOLD 1999
/* Hidden default button: Enter lands here and moves the focus to Exit. */
#define IDC_ENTER 2000
#define IDC_DEVICE_GROUP 5000
#define IDC_DEVICE_PERIOD_LABEL 5001
#define IDC_DEVICE_PERIOD 5002
#define IDC_DEVICE_COUNT_LABEL 5003
#define IDC_DEVICE_COUNT 5004
#define IDC_DEVICE_CLEAR 5005
#define IDC_DEVICE_WRITE 5006
#define IDC_CLOCK_GROUP 40000
#define IDC_PERIOD 40001
#define IDC_AUTO_RECORD 40002
#define IDC_PERIOD_UNIT 40003
#define IDC_DIARY_CHOOSE 40004
#define IDC_DIARY_PATH 40005
#define IDC_RECORD_COUNT 40006
#define IDC_DIARY_OPEN 40007
#define IDC_RECORDS_LABEL 40008
#define IDC_PATH_LABEL 40009
#define IDC_CROSSING 40010
#define IDC_MEASURE_TIME_LABEL 40011

#endif
