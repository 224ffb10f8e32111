"""pykaveloctl: interactive terminal control tool for Kavelo cameras.

Every screen is a method of `pyKaveloCtl`. A screen clears the terminal, prints, asks one list
question and then hands back the next screen as a pair (method, arguments), or None to go back to
the home menu. `main` runs the home menu and calls the handed-back screens one after the other, so
moving between screens never nests calls, however long the tool is used.

Library functions are always looked up on the package `pykavelosdk` at the moment of the call.
"""

import pykavelosdk
from pykavelosdk import (
    KV_CAMERA_INTERFACE_TYPE,
    KV_CAMERA_PRODUCT_TYPE,
    KV_IMAGE_FORMAT,
    KV_ISP_IMAGE_PROPERTIES,
    KV_OSP_PROFILE_FLAG,
    KV_CAPTURE_RESULT,
    KV_IMU_MODE,
    KV_IMU_SELF_TEST_MODE,
)
import inquirer
from inquirer.themes import BlueComposure
import os
import sys
import numpy as np

if os.name == "posix":
    import termios


class pyKaveloCtl(object):
    def __init__(self, mainCallback):
        self.mainCallback = mainCallback

    # ------------------------------------------------------------------ terminal and prompt

    def clearConsole(self):
        command = "clear"
        if os.name in ("nt", "dos"):
            command = "cls"
        return os.system(command)

    def DisableEcho(self):
        """prevent special characters appear '^ [[' during continuous pressing of up or down"""
        if os.name != "posix":
            return None
        fd = sys.stdin.fileno()
        try:
            old = termios.tcgetattr(fd)
            new = termios.tcgetattr(fd)
            new[3] = new[3] & ~termios.ECHO
            termios.tcsetattr(fd, termios.TCSADRAIN, new)
        except termios.error:
            # Not a terminal: there is no echo to switch off.
            return None
        return old

    def EnableEcho(self, old):
        if os.name != "posix" or old is None:
            return
        termios.tcsetattr(sys.stdin.fileno(), termios.TCSADRAIN, old)

    def OptionTerminal(self, options):
        """Restored echo state after the prompt, regardless of success or failure. """
        old = self.DisableEcho()
        try:
            answers = inquirer.prompt(options, theme=BlueComposure())
            if not answers:
                print("Prompt cancelled or no selection. Exiting...")
                sys.exit(0)
            return answers
        except Exception as e:
            print("Error during prompt: " + str(e))
            return None
        finally:
            self.EnableEcho(old)

    # ------------------------------------------------------------------ device list and camera menu

    def GetDeviceList(self):
        return _device_list(self, None)

    def InitialDev(self, devIndex):
        """Creates and opens the camera at `devIndex`; None when either step fails."""
        cam = pykavelosdk.KvInitialCameraDevice(devIndex)
        if cam is None:
            return None
        if pykavelosdk.KvOpen(cam) != 0:
            pykavelosdk.KvClose(cam)
            return None
        return cam

    def CtlList(self, cam):
        self.clearConsole()
        status, productType = pykavelosdk.KvGetDeviceProductType(cam)
        isQAPE = status == 0 and productType == KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPE
        choices = ["Device Information", "Camera Control", "List Formats", "Image operations",
                   "OSP Profile management", "Timestamp operations", "Sensor config operations"]
        if isQAPE:
            choices.append("IMU operations")
        choices += [" < Back to Device List", "exit"]
        question = [inquirer.List("pyKaveloCtl", message="Camera Control and Management Tool",
                                  choices=choices, carousel=True)]
        choice = _ask(self, question, cam)

        if choice == "Device Information":
            return (self.DeviceInfo, (cam,))
        elif choice == "Camera Control":
            return (self.CameraControl, (cam,))
        elif choice == "List Formats":
            return (self.FormatList, (cam,))
        elif choice == "Image operations":
            return (self.ImageOperation, (cam,))
        elif choice == "OSP Profile management":
            return (self.OSPProfile, (cam,))
        elif choice == "Timestamp operations":
            return (self.Timestamp, (cam,))
        elif choice == "Sensor config operations":
            return (self.SensorConfig, (cam,))
        elif choice == "IMU operations" and isQAPE:
            return (self.IMUData, (cam,))
        elif choice == " < Back to Device List":
            pykavelosdk.KvClose(cam)
            return (self.GetDeviceList, ())
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    # ------------------------------------------------------------------ device information

    def DeviceInfo(self, cam):
        self.clearConsole()
        print("Device Information:")
        status, name = pykavelosdk.KvGetDeviceName(cam)
        print("Device Name: ", name)
        if pykavelosdk.KvIsKaveloCamera(cam) == 0:
            status, interface = pykavelosdk.KvGetDeviceInterfaceType(cam)
            status, camtype = pykavelosdk.KvGetDeviceProductType(cam)
            self.GetFWVersion(cam, interface, camtype)
        return _back_or_exit(self, cam, " < Back to Camera Control and Management Tool", self.CtlList, (cam,))

    def GetFWVersion(self, cam, interface, camtype):
        if interface == KV_CAMERA_INTERFACE_TYPE.INTERFACE_USB:
            status, usbVersion = pykavelosdk.KvGetUSBFirmwareVersion(cam)
            status, hardwareID = pykavelosdk.KvGetHardwareID(cam)
            print("HardWareID: ", hardwareID)
            print("Interface Type: ", "USB")
            print("USB Firmware: ", usbVersion)
        elif interface == KV_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2:
            print("Interface Type: ", "Sensor")
        else:
            print("Interface Type: ", "Unknown")

        if camtype == KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPO:
            status, version = pykavelosdk.KvGetSensorFirmwareVersion(cam)
            print("Sensor Firmware: ", version)
        elif (camtype == KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPU
              or camtype == KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPE):
            status, version = pykavelosdk.KvGetQAPUFirmwareVersion(cam)
            print("Sensor Firmware: ", version)

    # ------------------------------------------------------------------ image controls

    def CameraControl(self, cam):
        P = KV_ISP_IMAGE_PROPERTIES
        controls = {
            "Brightness": P.ISP_IMAGE_BRIGHTNESS,
            "Contrast": P.ISP_IMAGE_CONTRAST,
            "Saturation": P.ISP_IMAGE_SATURATION,
            "Gamma": P.ISP_IMAGE_GAMMA,
            "Sharpness": P.ISP_IMAGE_SHARPNESS,
            "Backlight": P.ISP_IMAGE_BACKLIGHT_COMPENSATION,
            "Noise": P.ISP_IMAGE_DENOISE,
            "White_Balance_Mode": P.ISP_IMAGE_WHITEBALANCE_MODE,
            "White_Balance_Temperature": P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE,
            "JPEG_Quality": P.ISP_IMAGE_JPEG_QUALITY,
            "Exposure_Mode": P.ISP_IMAGE_EXPOSURE_MODE,
            "Exposure_Time": P.ISP_IMAGE_EXPOSURE_TIME,
            "Exposure_Min_Time": P.ISP_IMAGE_EXPOSURE_MIN_TIME,
            "Exposure_Max_Time": P.ISP_IMAGE_EXPOSURE_MAX_TIME,
            "Exposure_Gain": P.ISP_IMAGE_EXPOSURE_GAIN,
            "Flick_Mode": P.ISP_IMAGE_FLICK_MODE,
            "Special_Effect": P.ISP_IMAGE_SPECIAL_EFFECT_MODE,
            "Flip_Mode": P.ISP_IMAGE_FLIP_MODE,
            "Pan_Target": P.ISP_IMAGE_PAN,
            "Tilt_Target": P.ISP_IMAGE_TILT,
            "Zoom_Target": P.ISP_IMAGE_ZOOM,
        }
        # Reading the table on a camera that lacks a control makes the library log an error line.
        with _QuietLibrary():
            controls["Throughput"] = pykavelosdk.KvGetThroughPut(cam)
            controls["Max_FPS"] = pykavelosdk.KvGetMaxFPS(cam)

            status, interface = pykavelosdk.KvGetDeviceInterfaceType(cam)
            if status == 0 and interface == KV_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2:
                controls["Trigger_mode"] = P.ISP_IMAGE_TRIGGER_MODE

            typeStatus, productType = pykavelosdk.KvGetDeviceProductType(cam)
            nameStatus, deviceName = pykavelosdk.KvGetDeviceName(cam)
            T = KV_CAMERA_PRODUCT_TYPE
            if (typeStatus == 0 and nameStatus == 0
                    and (productType == T.KVCAM_PRODUCT_TYPE_QAPO or productType == T.KVCAM_PRODUCT_TYPE_QAPU
                         or productType == T.KVCAM_PRODUCT_TYPE_QAPE)
                    and ("AR0821" in deviceName or "AR0822" in deviceName)):
                controls["eHDR_Mode"] = P.ISP_IMAGE_EHDR_MODE
                controls["eHDR_Exposure_Min_Number"] = P.ISP_EHDR_EXPOSURE_MIN_NUMBER
                controls["eHDR_Exposure_Max_Number"] = P.ISP_EHDR_EXPOSURE_MAX_NUMBER
                controls["eHDR_Ratio_Min"] = P.ISP_EHDR_RATIO_MIN
                controls["eHDR_Ratio_Max"] = P.ISP_EHDR_RATIO_MAX
                controls["eHDR_Atm_Weight"] = P.ISP_EHDR_ATM_WEIGHT
                controls["eHDR_Atm_Max"] = P.ISP_EHDR_ATM_MAX

        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="Camera Control",
                                  choices=["Get Controls", "Set Controls",
                                           " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Get Controls":
            return (self.GetControl, (cam, controls))
        elif choice == "Set Controls":
            self.clearConsole()
            return (self.SetControl, (cam, controls))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def GetControl(self, cam, controls):
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="Get Controls",
                                  choices=["Get all controls value", "Get specific control value",
                                           " < Back to Camera Control Menu", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Get all controls value":
            self.clearConsole()
            self.GetAllControl(cam, controls)
            return _after_controls_shown(self, cam, controls)
        elif choice == "Get specific control value":
            return (self.GetSpecificControl, (cam, controls))
        elif choice == " < Back to Camera Control Menu":
            return (self.CameraControl, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def GetAllControl(self, cam, controls):
        with _QuietLibrary():
            print("Available controls:")
            print("=" * 61)
            for index, (name, entry) in enumerate(controls.items()):
                if name == "Throughput" or name == "Max_FPS":
                    status, value = entry[0], entry[1]
                    if status != 0:
                        print("Failed to get [" + str(index) + "]: " + name)
                    elif name == "Throughput":
                        print(_control_row(index, name, value, format(10.0, ">8.2f"), format(1000.0, "<8.2f")))
                    else:
                        print(_control_row(index, name, value, format(1, ">8"), format(120, "<8")))
                else:
                    status, value, flag = pykavelosdk.KvGetISPImageProcessing(cam, entry)
                    if status != 0:
                        print("Failed to get [" + str(index) + "]: " + name)
                        continue
                    rangeResult = pykavelosdk.KvGetISPImageProcessingRange(cam, entry)
                    row = _control_row(index, name, value, format(rangeResult[1], ">8"), format(rangeResult[2], "<8"))
                    if flag == 1:
                        print(name + " control is read-only")
                        print(row + " (Read-only)")
                    else:
                        print(row)
                legend = _LEGENDS.get(name)
                if legend is not None:
                    print(" " * 39 + " | " + " " * 6 + legend)
        return None

    def GetSpecificControl(self, cam, controls):
        self.clearConsole()
        names = list(controls.keys())
        for index, name in enumerate(names):
            print("[" + str(index) + "] " + name)
        # As on the setting screen, an empty answer goes back to the menu this screen came from.
        index = _read_index(_SET_INDEX_PROMPT, len(names), True)
        if index is None:
            return (self.GetControl, (cam, controls))
        name = names[index]
        entry = controls[name]

        with _QuietLibrary():
            print("{:25} {:>8} | {:>8}".format("Name", "Value", "Range"))
            if name == "Throughput" or name == "Max_FPS":
                if entry[0] != 0:
                    print("Failed to get " + name)
                elif name == "Throughput":
                    print(_control_line(name, entry[1], format(10.0, ">8.2f"), format(1000.0, "<8.2f")))
                else:
                    print(_control_line(name, entry[1], format(1, ">8"), format(120, "<8")))
            else:
                status, value, flag = pykavelosdk.KvGetISPImageProcessing(cam, entry)
                if status != 0:
                    print("Failed to get " + name)
                else:
                    rangeResult = pykavelosdk.KvGetISPImageProcessingRange(cam, entry)
                    row = _control_line(name, value, format(rangeResult[1], ">8"), format(rangeResult[2], "<8"))
                    if flag == 1:
                        print(name + " control is read-only")
                        print(row + " (Read-only)")
                    else:
                        print(row)
        return _after_controls_shown(self, cam, controls)

    def SetControl(self, cam, controls):
        return _set_control(self, cam, controls, None)

    # ------------------------------------------------------------------ typed input

    def GetValidIndex(self, prompt, maxIdx):
        return _read_index(prompt, maxIdx, False)

    def ValidProperty(self, propName, minVal, maxVal):
        prompt = "\n(Range of " + propName + ": " + str(minVal) + "-" + str(maxVal) + ")\nEnter a value: "
        while True:
            text = input(prompt)
            if text == "":
                print("The input cannot be empty.")
                continue
            number = text.strip(" \t\n\r\f\v")
            digits = number[1:] if number[:1] in ("+", "-") else number
            value = None
            if _is_digits(digits):
                try:
                    value = int(number)
                except ValueError:
                    value = None
            if value is None:
                print("The input must be a number.")
                continue
            if value < minVal or value > maxVal:
                print("The value is out of range. " + propName + " Range: " + str(minVal) + "-" + str(maxVal))
                continue
            return value

    def CheckFileExist(self, binPath):
        if os.path.exists(binPath):
            return True
        print("The binary file doesn't exist. Please ensure the binary path exists.")
        return False

    def ValidFilePath(self, filePath, typeName):
        if not isinstance(filePath, str) or filePath == "":
            print("File Path must be a non-empty string.")
            return False
        if "." not in filePath:
            print("Filename must include a file extension.")
            return False
        extension = filePath.rsplit(".", 1)[1]
        imageList = ["npy", "raw"]
        jpegList = ["jpg", "jpeg"]
        if typeName == "img" and extension not in imageList:
            print("Filename must include a file extension.(npy, raw)")
            return False
        if typeName == "jpg" and extension not in imageList and extension not in jpegList:
            print("Filename must include a file extension.(npy, raw, jpg, jpeg)")
            return False
        if typeName == "bin" and extension != "bin":
            print("Filename must include a file extension.(bin)")
            return False
        if typeName == "json" and extension != "json":
            print("Filename must include a file extension.(json)")
            return False
        if typeName == "yaml" and extension != "yaml":
            print("Filename must include a file extension.(yaml)")
            return False
        return True

    # ------------------------------------------------------------------ formats and capture

    def FormattoStr(self, format):
        F = KV_IMAGE_FORMAT
        if format == F.KV_IMAGE_FORMAT_YUY2:
            return "YUY2"
        if format == F.KV_IMAGE_FORMAT_UYVY:
            return "UYVY"
        if format == F.KV_IMAGE_FORMAT_NV12:
            return "NV12"
        if format == F.KV_IMAGE_FORMAT_MJPG:
            return "MJPG"
        if format == F.KV_IMAGE_FORMAT_BGRA:
            return "BGRA"
        if format == F.KV_IMAGE_FORMAT_BGRX:
            return "BGRX"
        if format == F.KV_IMAGE_FORMAT_BGR:
            return "BGR"
        if format == F.KV_IMAGE_FORMAT_RGB16:
            return "RGB16"
        if format == F.KV_IMAGE_FORMAT_RGB:
            return "RGB"
        if format == F.KV_IMAGE_FORMAT_NONE:
            return "UNKNOWN"
        return None

    def GetFormatList(self, cam):
        status, records = pykavelosdk.KvGetFormatList(cam)
        formatList = []
        formats = []
        k = 0
        for record in records:
            if record.format == KV_IMAGE_FORMAT.KV_IMAGE_FORMAT_NONE:
                continue
            line = "[{:2}]: {:5} x {:>4} {:>5} {:>4}fps".format(
                k, record.width, record.height, self.FormattoStr(record.format), record.framerate)
            print(line)
            formats.append(line)
            formatList.append(record)
            k += 1
        return (formatList, formats)

    def SetFormat(self, cam, formatList, formats):
        if len(formatList) == 0:
            # No index could ever be accepted: say so instead of asking for one.
            print("No format available.")
            return (-1, None)
        index = self.GetValidIndex("\nChoose a format index: ", len(formatList))
        self.clearConsole()
        result = pykavelosdk.KvSetFormat(cam, formatList[index])
        if result == 0:
            print("Set Format Success: \n", formats[index])
        else:
            print("Fail to Set Format.\n")
        return (result, formatList[index])

    def FormatList(self, cam):
        self.clearConsole()
        formatList, formats = self.GetFormatList(cam)
        question = [inquirer.List("pyKaveloCtl", message="Format List",
                                  choices=[" < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def ImageOperation(self, cam):
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="Image Operation",
                                  choices=["Save Image", " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Save Image":
            return (self.SaveImage, (cam,))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def SaveImage(self, cam):
        self.clearConsole()
        formatList, formats = self.GetFormatList(cam)
        result, chosen = self.SetFormat(cam, formatList, formats)
        if result == 0:
            if chosen.format == KV_IMAGE_FORMAT.KV_IMAGE_FORMAT_MJPG:
                kind = "jpg"
                print("Valid extension: npy, raw, jpg, jpeg")
            else:
                kind = "img"
                print("Valid extension: npy, raw")

            path = input("Enter the File Path (e.g: test.raw): ")
            while not self.ValidFilePath(path, kind):
                path = input("Enter the File Path (e.g: test.raw): ")

            while True:
                text = input("Enter the numbers of image to skip: ")
                skipCount = _to_count(text)
                if skipCount is not None:
                    break
                print("The input string contains non-digit characters.")

            while True:
                text = input("Enter the numbers of image to save: ")
                saveCount = _to_count(text)
                if saveCount is None:
                    print("The input string contains non-digit characters.")
                elif saveCount == 0:
                    print("Number is invalid, please enter the number > 0.")
                else:
                    break

            if saveCount > 1:
                # Several frames go to numbered files: stem_1.ext, stem_2.ext, ...
                stem, extension = path.rsplit(".", 1)

            try:
                pykavelosdk.KvStartStreaming(cam)
                for i in range(1, skipCount + 1):
                    print("Skip ", i)
                    status, frame = pykavelosdk.KvGetImage(cam, 3000, chosen)
                    if status != KV_CAPTURE_RESULT.KV_SUCCESS:
                        print("Failed to get image during skip.")
                        break
                for i in range(1, saveCount + 1):
                    status, frame = pykavelosdk.KvGetImage(cam, 3000, chosen)
                    if status != KV_CAPTURE_RESULT.KV_SUCCESS:
                        print("Failed to save image.")
                        break
                    if saveCount == 1:
                        fileName = path
                    else:
                        fileName = stem + "_" + str(i) + "." + extension
                    try:
                        frame.tofile(fileName)
                        print("Save the image to " + fileName)
                    except (OSError, ValueError) as e:
                        print("Error to save the image: " + str(e))
                        break
            finally:
                # Stopped once, however the capture ends (also on an interrupt).
                pykavelosdk.KvStopStreaming(cam)

        return _back_or_exit(self, cam, " << Back to Camera Control and Management Tool", self.CtlList, (cam,))

    # ------------------------------------------------------------------ on-sensor profile

    def OSPProfile(self, cam):
        # Display texts by flag; the third text differs from its member's name on purpose.
        flagType = {
            KV_OSP_PROFILE_FLAG.DISABLED: "DISABLED",
            KV_OSP_PROFILE_FLAG.ENABLED: "ENABLED",
            KV_OSP_PROFILE_FLAG.ENABLED_AND_SAVE: "ENABLE_AND_SAVE",
        }
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="OSP Profile Management",
                                  choices=["Get OSP Flag", "Set OSP Flag",
                                           " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Get OSP Flag":
            return (self.GetOSPFlag, (cam, flagType))
        elif choice == "Set OSP Flag":
            return (self.SetOSPFlag, (cam, flagType))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def GetOSPFlag(self, cam, flagType):
        self.clearConsole()
        status, flag = pykavelosdk.KvGetOSPProfileFlag(cam)
        if status != 0:
            print("Failed to get OSP Profile Flag")
        else:
            # The binding hands back a new member: the table is searched by value.
            text = flagType.get(flag)
            if text is None:
                text = "UNKNOWN (" + str(int(flag)) + ")"
            print("OSP Profile Flag: ", text)
        return _back_or_exit(self, cam, " < Back to OSP Profile Management", self.OSPProfile, (cam,),
                             "OSP Profile Management")

    def SetOSPFlag(self, cam, flagType):
        self.clearConsole()
        texts = list(flagType.values())
        question = [inquirer.List("setOSP", choices=texts, carousel=True)]
        choice = _ask(self, question, cam)
        if choice not in texts:
            return None
        flag = list(flagType.keys())[texts.index(choice)]
        if pykavelosdk.KvSetOSPProfileFlag(cam, flag) == 0:
            print("Set OSP Profile Successful!")
        return _back_or_exit(self, cam, " < Back to OSP Profile Management", self.OSPProfile, (cam,),
                             "OSP Profile Management")

    # ------------------------------------------------------------------ timestamp and frame counter

    def Timestamp(self, cam):
        self.clearConsole()
        print("[!] The reset functions must be used when the camera is streaming.")
        question = [inquirer.List("pyKaveloCtl", message="Timestamp Operations",
                                  choices=["Get Timestamp", "Get FrameCount", "Reset Timestamp", "Reset FrameCount",
                                           " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Get Timestamp":
            return (self.GetTimestamp, (cam,))
        elif choice == "Get FrameCount":
            return (self.GetFrameCount, (cam,))
        elif choice == "Reset Timestamp":
            return (self.ResetTimestamp, (cam,))
        elif choice == "Reset FrameCount":
            return (self.ResetFrameCount, (cam,))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def GetTimestamp(self, cam):
        self.clearConsole()
        status, timestamp = pykavelosdk.KvGetTimestamp(cam)
        if status == 0:
            print("Timestamp: " + str(timestamp) + "\n")
        else:
            print("Failed to get Timestamp\n")
        return _back_or_exit(self, cam, " < Back to Timestamp Operations", self.Timestamp, (cam,))

    def GetFrameCount(self, cam):
        self.clearConsole()
        status, count = pykavelosdk.KvGetFrameCount(cam)
        if status == 0:
            print("FrameCount: " + str(count) + "\n")
        else:
            print("Failed to get FrameCount\n")
        return _back_or_exit(self, cam, " < Back to Timestamp Operations", self.Timestamp, (cam,))

    def ResetTimestamp(self, cam):
        self.clearConsole()
        pykavelosdk.KvResetTimestamp(cam)
        return _back_or_exit(self, cam, " < Back to Timestamp Operations", self.Timestamp, (cam,))

    def ResetFrameCount(self, cam):
        self.clearConsole()
        pykavelosdk.KvResetFrameCount(cam)
        return _back_or_exit(self, cam, " < Back to Timestamp Operations", self.Timestamp, (cam,))

    # ------------------------------------------------------------------ sensor configuration

    def SensorConfig(self, cam):
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="Sensor Config Operations",
                                  choices=["Export sensor config", "Decode sensor config",
                                           " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Export sensor config":
            return (self.ExportSensor, (cam,))
        elif choice == "Decode sensor config":
            return (self.DecodeSensor, (cam,))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def ExportSensor(self, cam):
        self.clearConsole()
        filePath = input("Enter the File Path (e.g: config.bin): ")
        while not self.ValidFilePath(filePath, "bin"):
            filePath = input("Enter the File Path (e.g: config.bin): ")
        if _path_call(pykavelosdk.KvExportSensorConfig, cam, filePath) == 0:
            print("Save the sensor config to ", filePath)
        return _back_or_exit(self, cam, " < Back to Sensor Config Operations", self.SensorConfig, (cam,),
                             "Export Sensor:")

    def DecodeSensor(self, cam):
        self.clearConsole()
        binPath = input("Enter the Binary File Path (e.g: config.bin): ")
        # A path of the wrong kind is not looked for on disk.
        while not (self.ValidFilePath(binPath, "bin") and self.CheckFileExist(binPath)):
            binPath = input("Enter the Binary File Path (e.g: config.bin): ")
        jsonPath = input("Enter the JSON File Path (e.g: config.json): ")
        while not self.ValidFilePath(jsonPath, "json"):
            jsonPath = input("Enter the JSON File Path (e.g: config.json): ")
        if _path_call(pykavelosdk.KvDecodeSensorConfig, binPath, jsonPath) == 0:
            print("Decode the sensor config to ", jsonPath)
        return _back_or_exit(self, cam, " < Back to Sensor Config Operations", self.SensorConfig, (cam,),
                             "Decode Sensor:")

    # ------------------------------------------------------------------ media routes (no camera)

    def MediaRoute(self):
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="Media Route Operations",
                                  choices=["Reset Active Routes", "Activate YAML routes", "< Back to Home menu",
                                           "exit"],
                                  carousel=True)]
        choice = _ask(self, question, None)
        if choice == "Reset Active Routes":
            return (self.ResetRoute, ())
        elif choice == "Activate YAML routes":
            return (self.ActivateRoute, ())
        elif choice == "< Back to Home menu":
            # Back to the one home menu loop, which shows itself again.
            return None
        elif choice == "exit":
            _exit_tool(self, None)
        return None

    def ResetRoute(self):
        # Only this screen's own steps are guarded: the menu below and the screens it leads to
        # report their own failures.
        try:
            self.clearConsole()
            ret = pykavelosdk.KvResetActiveRoutes()
            if ret == 0:
                print("Active routes have been reset. Route configuration required before device operation.\n")
            else:
                print("Route reset failed. Please ensure your platform supports active route management.\n")
        except Exception:
            print("This platform does not support Media Route Operations.\n")
        return _back_or_exit(self, None, "< Back to Media Route Operations", self.MediaRoute, (),
                             "Reset Active Routes")

    def ActivateRoute(self):
        failed = ("Route activation failed. Please ensure your YAML file is correct or verify the platform "
                  "supports active route management.\n")
        # Guarded as in ResetRoute; the end of input at the path prompt counts as a failure here.
        try:
            self.clearConsole()
            filePath = input("Enter the File Path (e.g: routes.yaml): ")
            while not self.ValidFilePath(filePath, "yaml"):
                filePath = input("Enter the File Path (e.g: routes.yaml): ")
            routesYaml = pykavelosdk.KvLoadRouteYaml(filePath)
            if routesYaml:
                retAct = pykavelosdk.KvActivateYamlRoutes(routesYaml)
                if retAct == 0:
                    print("Activate the routes from YAML file.\n")
                else:
                    print(failed)
            else:
                print("Failed to load the routes from YAML file")
        except Exception:
            print(failed)
        return _back_or_exit(self, None, "< Back to Media Route Operations", self.MediaRoute, (),
                             "Activate YAML routes")

    # ------------------------------------------------------------------ IMU (QAPE cameras)

    def IMUData(self, cam):
        self.clearConsole()
        question = [inquirer.List("pyKaveloCtl", message="IMU Operations:",
                                  choices=["Enable IMU", "Reboot IMU", "IMU Acc data", "IMU Gyr data", "IMU ISPU data",
                                           " < Back to Camera Control and Management Tool", "exit"],
                                  carousel=True)]
        choice = _ask(self, question, cam)
        if choice == "Enable IMU":
            return (self.EnableIMU, (cam,))
        elif choice == "Reboot IMU":
            return (self.RebootIMU, (cam,))
        elif choice == "IMU Acc data":
            return (self.IMUAcc, (cam,))
        elif choice == "IMU Gyr data":
            return (self.IMUGyr, (cam,))
        elif choice == "IMU ISPU data":
            return (self.IMUIspu, (cam,))
        elif choice == " < Back to Camera Control and Management Tool":
            return (self.CtlList, (cam,))
        elif choice == "exit":
            _exit_tool(self, cam)
        return None

    def EnableIMU(self, cam):
        return _switch_imu_mode(self, cam, "EnableMode", "Select a mode to enable:", "KvEnableIMUMode",
                                "Success to enable IMU ")

    def RebootIMU(self, cam):
        return _switch_imu_mode(self, cam, "RebootMode", "Select a mode to reboot:", "KvRebootIMUMode",
                                "Success to reboot IMU ")

    def IMUAcc(self, cam):
        return _read_imu_axes(self, cam, "AccMode", "KvGetIMUAccData", "Accelerometer ")

    def IMUGyr(self, cam):
        return _read_imu_axes(self, cam, "GyrMode", "KvGetIMUGyrData", "Gyroscope ")

    def IMUIspu(self, cam):
        self.clearConsole()
        ret, ispuData = pykavelosdk.KvGetISPUData(cam)
        retTemp, temp = pykavelosdk.KvGetIMUTemperature(cam)
        retTime, time = pykavelosdk.KvGetIMUSensorTime(cam)
        if ret == 0:
            print("Success to get ISPU data:")
            print("Data: (" + format(ispuData.x, ".2f") + ", " + format(ispuData.y, ".2f") + ", "
                  + format(ispuData.z, ".2f") + ")")
            print("Scalar: " + format(ispuData.w, ".2f"))
            print("Yaw: " + format(ispuData.yaw, ".2f"))
            print("Pitch: " + format(ispuData.pitch, ".2f"))
            print("Roll: " + format(ispuData.roll, ".2f"))
        else:
            print("Failed to get ISPU data")
        if retTemp == 0:
            print("Temperature (degC): " + format(temp, ".2f"))
        else:
            print("\nFailed to get IMU sensor temperature\n")
        if retTime == 0:
            print("Time (s): " + format(time, ".2f") + "\n")
        else:
            print("\nFailed to get IMU sensor Time\n")
        return _back_or_exit(self, cam, " < Back to IMU Operations", self.IMUData, (cam,), "")


def main():
    _answer_command_line(sys.argv[1:])
    _read_terminal_bytes_as_they_come()
    try:
        ctl = pyKaveloCtl(main)
        while True:
            ctl.clearConsole()
            question = [inquirer.List("pyKaveloCtl", message="pyKaveloCtl",
                                      choices=["Device List", "Media Route", "exit"], carousel=True)]
            choice = _ask(ctl, question, None)
            step = None
            if choice == "Device List":
                step = (ctl.GetDeviceList, ())
            elif choice == "Media Route":
                step = (ctl.MediaRoute, ())
            elif choice == "exit":
                _exit_tool(ctl, None)
            # Each screen hands back the next one; None brings the user back to this menu.
            while step is not None:
                screen, args = step
                step = screen(*args)
    except (KeyboardInterrupt, EOFError):
        print("\nPrompt cancelled. Exiting...")
        sys.exit(0)


# ---------------------------------------------------------------------- helpers of the screens

_USAGE = """usage: pykaveloctl [--help | --version]

Interactive terminal control tool for Kavelo cameras: lists the cameras, opens one and reads or
sets its controls, formats, firmware versions, timestamps, OSP profile, sensor configuration and
IMU, captures frames into files, and loads and activates media routes. It runs on this terminal
and asks one list question at a time; Ctrl+C ends it.

options:
  -h, --help     print this text and end
  --version      print the version of the tool and its package and end
"""


def _answer_command_line(arguments):
    """`--help` (`-h`) prints the usage and `--version` the package's version to standard output,
    and the tool ends with status 0 before it touches the terminal. Other arguments are ignored,
    as the tool takes none."""
    if "-h" in arguments or "--help" in arguments:
        sys.stdout.write(_USAGE)
        sys.exit(0)
    if "--version" in arguments:
        sys.stdout.write("pykaveloctl " + _package_version() + "\n")
        sys.exit(0)


def _package_version():
    """The version of the installed package pykavelosdk; "unknown" when it is not installed as one."""
    try:
        import importlib.metadata
        return importlib.metadata.version("pykavelosdk")
    except Exception:
        return "unknown"

_LEGENDS = {
    "White_Balance_Mode": " Manual Temperature(0), Auto(1)",
    "Exposure_Mode": " Manual Mode(0), Auto Mode(1), Auto gain(2)",
    "Flick_Mode": " Disable(0), 50Hz(1), 60Hz(2), Auto(3)",
    "Special_Effect": " Normal Mode(0), Black White Mode(1), Grayscale Mode(2), Negative Mode(3), Sketch Mode(4)",
    "Flip_Mode": " Normal(0), H-Mirror(1), V-Mirror(2), Rotate-180(3)",
    "Trigger_mode": " Disable(0), Sync(1), Periodic(2), Non Periodic(3)",
    "eHDR_Mode": " Enable(0), Disable(1)",
}

_PROMPT_ATTEMPTS = 3


_SET_INDEX_PROMPT = "\nEnter a property index (press Enter to go back): "


def _path_call(function, *args):
    """Calls a library function that takes typed paths. A path the module refuses (one holding a
    zero byte, which names no file, as open() refuses it; a text the file system cannot name; an
    argument of a kind it does not take) is reported by the screen as the failed call it is."""
    try:
        return function(*args)
    except (ValueError, TypeError):
        return -1


def _read_terminal_bytes_as_they_come():
    """Typed text that is not valid in the terminal's encoding (a Latin-1 file name under a UTF-8
    locale) reaches the prompts as the bytes it was, held in surrogates, and prints back as those
    bytes, as under the C.UTF-8 locale; a strict locale would end the tool at the first such byte.
    The module turns such a text back into the same bytes for a path."""
    for stream in (sys.stdin, sys.stdout):
        if hasattr(stream, "reconfigure") and getattr(stream, "errors", None) == "strict":
            stream.reconfigure(errors="surrogateescape")


def _read_index(prompt, maxIdx, emptyGoesBack):
    """Reads the index of an entry of a list of `maxIdx` entries until one is typed; with
    `emptyGoesBack`, an empty line answers None instead."""
    while True:
        text = input(prompt)
        if emptyGoesBack and text == "":
            return None
        if not _is_digits(text):
            print("The input must be a positive integer.")
            continue
        try:
            index = int(text)
        except ValueError:
            # More digits than the interpreter converts: far beyond any list.
            print("The property index is out of range!")
            continue
        if index > maxIdx - 1:
            print("The property index is out of range!")
            continue
        return index


class _QuietLibrary(object):
    """While a control screen reads or writes the camera the library logs its errors only: the
    error line of a failed read or write says why it failed, while the info and warning chatter of
    every read would push the screen's own lines out of sight. A level that already keeps more back
    stays. Afterwards the level is the one found before. Nested uses set and restore it once, at
    the outermost."""

    depth = 0
    saved = None

    def __enter__(self):
        if _QuietLibrary.depth == 0:
            L = pykavelosdk.KV_LOG_LEVEL
            level = pykavelosdk.KvGetLogLevel()
            _QuietLibrary.saved = level
            if int(level) < int(L.KV_LOG_LEVEL_ERROR) or int(level) > int(L.KV_LOG_LEVEL_OFF):
                pykavelosdk.KvSetLogLevel(L.KV_LOG_LEVEL_ERROR)
        _QuietLibrary.depth += 1
        return self

    def __exit__(self, kind, value, trace):
        _QuietLibrary.depth -= 1
        if _QuietLibrary.depth == 0:
            pykavelosdk.KvSetLogLevel(_QuietLibrary.saved)
        return False


def _device_list(ctl, notice):
    """The device list screen. `notice`, when given, is printed right after the terminal is
    cleared, so that it stays on screen above the list it leads back to."""
    count, names = pykavelosdk.KvDiscoverCameraDevices()
    cameras = []
    for name in names:
        cameras.append(name)

    ctl.clearConsole()
    if notice is not None:
        print(notice)
    if len(cameras) == 0:
        question = [inquirer.List("pyKaveloCtl", message="No Camera detected! Please exit.",
                                  choices=["exit"], carousel=True)]
        if _ask(ctl, question, None) == "exit":
            sys.exit(0)
        return None

    # Each item carries its position, so two cameras of the same name stay apart.
    choices = [(name, index) for index, name in enumerate(cameras)]
    question = [inquirer.List("pyKaveloCtl", message="Cameras List", choices=choices, carousel=True)]
    devIndex = _ask(ctl, question, None)
    if devIndex not in range(len(cameras)):
        return None
    cam = ctl.InitialDev(devIndex)
    if cam is None:
        return (_device_list, (ctl, "Failed to open the camera."))
    return (ctl.CtlList, (cam,))


def _ask(ctl, question, cam):
    """Asks one list question and returns the chosen item.

    A prompt that fails is asked again; after three failures in a row the tool gives up,
    closing the camera it holds, with status 1."""
    for attempt in range(_PROMPT_ATTEMPTS):
        answers = ctl.OptionTerminal(question)
        if answers is not None:
            return answers[question[0].name]
    print("No answer from the prompt. Exiting...")
    if cam is not None:
        pykavelosdk.KvClose(cam)
    sys.exit(1)


def _exit_tool(ctl, cam):
    """The item "exit": clears the terminal, closes the camera of a camera screen and ends the tool."""
    ctl.clearConsole()
    if cam is not None:
        pykavelosdk.KvClose(cam)
    sys.exit(0)


def _back_or_exit(ctl, cam, backText, backScreen, backArgs, message=""):
    """The closing menu of a screen that printed something: a back item and "exit", no title unless given."""
    question = [inquirer.List("pyKaveloCtl", message=message, choices=[backText, "exit"], carousel=True)]
    choice = _ask(ctl, question, cam)
    if choice == backText:
        return (backScreen, backArgs)
    elif choice == "exit":
        _exit_tool(ctl, cam)
    return None


def _set_control(ctl, cam, controls, refusal):
    """The setting screen. `refusal` is the line of a start-over after a refused control: it is
    printed below the listing, just above the index prompt, so that it stays in sight however
    far the listing scrolls."""
    with _QuietLibrary():
        ctl.GetAllControl(cam, controls)
        if refusal is not None:
            print(refusal)
        names = list(controls.keys())
        index = _read_index(_SET_INDEX_PROMPT, len(names), True)
        if index is None:
            return (ctl.CameraControl, (cam,))
        propName = names[index]
        propId = controls[propName]

        if propName == "Throughput":
            minVal, maxVal = 10.0, 1000.0
        elif propName == "Max_FPS":
            minVal, maxVal = 1, 120
        else:
            status, value, flag = pykavelosdk.KvGetISPImageProcessing(cam, propId)
            if flag == 1:
                ctl.clearConsole()
                return (_set_control, (ctl, cam, controls, propName + " control is read-only"))
            if status != 0:
                ctl.clearConsole()
                return (_set_control, (ctl, cam, controls, propName + " fail to be set"))
            rangeResult = pykavelosdk.KvGetISPImageProcessingRange(cam, propId)
            if rangeResult[0] != 0:
                # Without its range the value cannot be checked: refuse it like a failed read.
                ctl.clearConsole()
                return (_set_control, (ctl, cam, controls, propName + " fail to be set"))
            minVal, maxVal = rangeResult[1], rangeResult[2]

        value = ctl.ValidProperty(propName, minVal, maxVal)
        if propName == "Throughput":
            result = pykavelosdk.KvSetThroughPut(cam, value)
        elif propName == "Max_FPS":
            result = pykavelosdk.KvSetMaxFPS(cam, value)
        else:
            result = pykavelosdk.KvSetISPImageProcessing(cam, propId, value)

    if result == 0:
        print("Set Successfully!")
    else:
        print("Fail to set " + propName)
    return _back_or_exit(ctl, cam, " < Back to Camera Control Menu", ctl.CameraControl, (cam,))


def _after_controls_shown(ctl, cam, controls):
    question = [inquirer.List("pyKaveloCtl",
                              choices=[" < Back to Get Controls Menu", " << Back to Camera Control Menu", "exit"],
                              carousel=True)]
    choice = _ask(ctl, question, cam)
    if choice == " < Back to Get Controls Menu":
        return (ctl.GetControl, (cam, controls))
    elif choice == " << Back to Camera Control Menu":
        return (ctl.CameraControl, (cam,))
    elif choice == "exit":
        _exit_tool(ctl, cam)
    return None


def _switch_imu_mode(ctl, cam, key, message, switchName, successText):
    """Enables or reboots the IMU (the package function `switchName`) into the mode the user picks;
    only a success is reported."""
    ctl.clearConsole()
    question = [inquirer.List(key, message=message, choices=["Self-Test", "ISPU"], carousel=True)]
    choice = _ask(ctl, question, cam)
    status = -1
    if choice == "Self-Test":
        status = getattr(pykavelosdk, switchName)(cam, KV_IMU_MODE.SELF_TEST)
    elif choice == "ISPU":
        status = getattr(pykavelosdk, switchName)(cam, KV_IMU_MODE.ISPU)
    if status == 0:
        print(successText + choice + " mode")
    return _back_or_exit(ctl, cam, " < Back to IMU Operations", ctl.IMUData, (cam,), "")


def _read_imu_axes(ctl, cam, key, readName, sensorText):
    """Reads one sample of the IMU (the package function `readName`) in the self-test mode the user
    picks and prints its three axes."""
    ctl.clearConsole()
    texts = ["Normal", "Positive", "Negative"]
    modes = [KV_IMU_SELF_TEST_MODE.NORMAL, KV_IMU_SELF_TEST_MODE.POSITIVE, KV_IMU_SELF_TEST_MODE.NEGATIVE]
    question = [inquirer.List(key, message="Select a mode to retrieve", choices=texts, carousel=True)]
    choice = _ask(ctl, question, cam)
    if choice not in texts:
        return None
    status, values = getattr(pykavelosdk, readName)(cam, modes[texts.index(choice)])
    if status == 0:
        print("Success to get IMU " + sensorText + choice + " data:\n (" + format(values[0], ".2f") + ", "
              + format(values[1], ".2f") + ", " + format(values[2], ".2f") + ")\n")
    else:
        print("Failed to get IMU " + sensorText + choice + " data\n")
    return _back_or_exit(ctl, cam, " < Back to IMU Operations", ctl.IMUData, (cam,), "")


def _control_line(name, value, minText, maxText):
    return "{:25} {:>8} | {} - {}".format(name, value, minText, maxText)


def _control_row(index, name, value, minText, maxText):
    return "[{:2}] ".format(index) + _control_line(name, value, minText, maxText)


_DIGITS = "0123456789"


def _is_digits(text):
    """True for a non-empty text of the ASCII digits 0 to 9 only."""
    if text == "":
        return False
    for ch in text:
        if ch not in _DIGITS:
            return False
    return True


def _to_count(text):
    """The count a text of ASCII digits stands for; None for any other text."""
    if not _is_digits(text):
        return None
    try:
        return int(text)
    except ValueError:
        return None


if __name__ == "__main__":
    main()
