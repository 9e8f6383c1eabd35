REG_3_2026
6
timereg
09:07:03
s
podst

s
deistv
Сообщение оператора
s
types
2
i
Tip
2
i
DTa
05.03.2026 09:07:03
d
