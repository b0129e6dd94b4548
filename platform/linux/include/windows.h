/* The Linux stand-in for the Windows services the plug-in calls. Only what the
 * module uses is declared here, with the behaviour the module relies on; the
 * implementations live beside this folder. */
#ifndef IXO_LINUX_WINDOWS_H
#define IXO_LINUX_WINDOWS_H

#include "ridoru32_winapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the types, constants and C-linkage functions that let code written for the Win32 API
   compile and link on Linux. Handles differ by group: file handles carry descriptor numbers,
   module handles are the dynamic loader's, and a dialog's window handle points at a record that
   lives only while DialogBoxParamA runs. A handle of one group must therefore not be passed to the
   calls of another. */
#define MAX_PATH 260

/* Files: a handle is a POSIX file descriptor carried in a 32-bit value. */
typedef int HFILE;
#define HFILE_ERROR ((HFILE)-1)
/* Widening -1 through LONG_PTR sets every bit of the pointer-sized handle, so cutting it back to
   an int descriptor gives -1 again. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define OFS_MAXPATHNAME 128
/* OpenFile fills this in even when the open fails, provided a name was given; nErrCode then holds
   the errno value. */
typedef struct _OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_CREATE 0x1000

/* Left incomplete because the file calls take only a pointer to it and ignore that; a transfer is
   finished when the call returns. */
typedef struct _OVERLAPPED OVERLAPPED;
typedef OVERLAPPED *LPOVERLAPPED;

UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);
HFILE OpenFile(LPCSTR name, OFSTRUCT *info, UINT style);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                                LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh,
                                      DWORD method);
BOOL FlushFileBuffers(HANDLE file);

/* File mappings, read-only: a mapping object names an open descriptor (which
 * must stay open while the object is used) and is released by CloseHandle; a
 * view starts at a multiple of the allocation granularity GetSystemInfo gives
 * (the page size) and is released by UnmapViewOfFile. Reading a view past
 * the end of a file that has since been cut is a fault, as on Windows. */
#define PAGE_READONLY 0x02
#define FILE_MAP_READ 0x0004
HANDLE CreateFileMappingA(HANDLE file, LPVOID security, DWORD protect, DWORD maximumHigh,
                          DWORD maximumLow, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);

/* Process heap. */
#define HEAP_ZERO_MEMORY 0x00000008
HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

/* Settings files and the system folder. */
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback,
                                            LPCSTR fileName);
/* A null section lists the section names and a null key lists the section's keys, each name ending
   in a zero and the list in another. The count returned leaves out the final zero. */
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback,
                                                LPSTR out, DWORD size, LPCSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                                 LPCSTR fileName);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
UINT GetDriveTypeA(LPCSTR root);

/* Text helpers. */
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int size);
LPSTR lstrcatA(LPSTR dst, LPCSTR src);
int lstrlenA(LPCSTR text);
int wsprintfA(LPSTR out, LPCSTR format, ...);

/* Modules. */
typedef INT_PTR (*FARPROC)(void);
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
/* A null module means the main program. A result equal to a nonzero size means the path was cut; 0
   means failure. */
DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size);
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* Threads: a thread handle is joined by WaitForSingleObject and released by
 * CloseHandle (which also releases file mappings); no other object is waited
 * on. */
typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_FAILED 0xFFFFFFFF
HANDLE CreateThread(LPVOID security, SIZE_T stackBytes, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
/* Only the processor count, the page size and the allocation granularity
 * (the page size) are filled in; the other fields are 0. */
typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  ULONG_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
void GetSystemInfo(LPSYSTEM_INFO info);

/* Resources and user interface. */
#define MAKEINTRESOURCEA(id) ((LPSTR)(ULONG_PTR)(WORD)(id))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define LOWORD(v) ((WORD)(((DWORD_PTR_IXO)(v)) & 0xffff))
#define HIWORD(v) ((WORD)((((DWORD_PTR_IXO)(v)) >> 16) & 0xffff))
typedef uintptr_t DWORD_PTR_IXO;
/* Both halves are cut to 16 bits before joining: low 2 and high 1 give 0x00010002, and a negative
   low half cannot spill into the high one. */
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONHAND 0x00000010
#define MB_ICONQUESTION 0x00000020
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONASTERISK 0x00000040
#define MB_TASKMODAL 0x00002000
#define IDOK 1
#define IDCANCEL 2
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
BOOL MessageBeep(UINT type);
HWND GetActiveWindow(void);

#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_CLOSE 0x0010
#define BST_UNCHECKED 0
#define BST_CHECKED 1
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                         DLGPROC procedure, LPARAM initParam);
/* Only marks the dialog as ended and stores the result. The procedure still runs to its return;
   after that, posted messages still waiting are not delivered. */
BOOL EndDialog(HWND dialog, INT_PTR result);
/* From first to last, only the control named by check stays set; a check outside that range clears
   them all. Controls outside the range keep their state. */
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}
#endif

#endif
