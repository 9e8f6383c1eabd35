ПС1_3_2026
7
timereg
09:07:03
s
podst
Подстанция 1
s
deistv
Включение
s
element
Выключатель Q1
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
