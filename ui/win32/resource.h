// Resource and control ids of the Windows front end; shared by the resource
// script and the code.
#pragma once

#define IDI_APP 101
#define IDD_MAIN 102

#define IDC_INPUT_PATH 1001
#define IDC_OUTPUT_PATH 1002
#define IDC_BROWSE_INPUT 1003
#define IDC_BROWSE_OUTPUT 1004
#define IDC_PROGRESS 1005
#define IDC_PERCENT 1006
#define IDC_OPTIMIZE 1007
#define IDC_RESULT 1008
